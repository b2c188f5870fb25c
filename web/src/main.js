import { createApp } from 'vue'
import 'virtual:icons.css'
import './assets/app.css'

import App from './App.vue'
import { liveEvents } from './composables/useLiveEvents.js'
import { api } from './api/index.js'
import { loadLibrary } from './library.js'

// The live channel runs for the whole page, independent of the screens.
liveEvents.connect()

const app = createApp(App)
app.provide('api', api)
app.mount('#app')
// The component library comes once the shell's first frame is drawn and the start-up's
// first answers are taken in, not ahead of them: the start-up overlay is up for at least
// the status recheck's 500 ms meanwhile.
const whenIdle = globalThis.requestIdleCallback ?? ((fn) => setTimeout(fn, 0))
requestAnimationFrame(() => whenIdle(() => loadLibrary(app), { timeout: 250 }))
