// The component library (PrimeVue with its theme, confirmation service and tooltips) is
// not needed for the shell's first frame: it loads beside it, and every screen that uses
// it (the tabs' views, the welcome screen, the dialogs, the side panel) is loaded only
// once it is installed.
let installed
/** Resolves once the library is installed on the app. */
export const libraryReady = new Promise((resolve) => (installed = resolve))

/** Loads the library and installs it on `app` (main.js, once the app is mounted). */
export function loadLibrary(app) {
  return import('./libraryInstall.js').then(({ install }) => {
    install(app)
    installed()
  })
}

/** A component loader that waits for the library first. */
export function afterLibrary(load) {
  return () => libraryReady.then(load)
}
