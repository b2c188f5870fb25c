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
// The component library comes beside the shell's first frame, not ahead of it.
loadLibrary(app)
