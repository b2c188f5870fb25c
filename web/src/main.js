import { createApp } from 'vue'
import PrimeVue from 'primevue/config'
import ToastService from 'primevue/toastservice'
import ConfirmationService from 'primevue/confirmationservice'
import Tooltip from 'primevue/tooltip'
import 'virtual:icons.css'
import './assets/app.css'

import App from './App.vue'
import { preset } from './theme.js'
import { liveEvents } from './composables/useLiveEvents.js'
import { api } from './api/index.js'

// The live channel runs for the whole page, independent of the screens.
liveEvents.connect()

const app = createApp(App)
app.use(PrimeVue, { theme: { preset, options: { darkModeSelector: '.app-dark' } } })
app.use(ToastService)
app.use(ConfirmationService)
app.directive('tooltip', Tooltip)
app.provide('api', api)
app.mount('#app')
