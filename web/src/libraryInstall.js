// PrimeVue registered once, with the Aura preset of the components the app uses, the
// confirmation service and the tooltip directive (see library.js for when).
import PrimeVue from 'primevue/config'
import ConfirmationService from 'primevue/confirmationservice'
import Tooltip from 'primevue/tooltip'
import { preset } from './theme.js'

export function install(app) {
  app.use(PrimeVue, { theme: { preset, options: { darkModeSelector: '.app-dark' } } })
  app.use(ConfirmationService)
  app.directive('tooltip', Tooltip)
}
