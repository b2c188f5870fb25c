// The app's sections: one list for the tab bar, the side panel and the views. Each
// view's code is loaded when its tab is first shown (the Printers view at once).
import { defineAsyncComponent } from 'vue'
import { afterLibrary } from '../library.js'

const loaders = {
  printers: afterLibrary(() => import('../views/PrintersView.vue')),
  orders: afterLibrary(() => import('../views/OrdersView.vue')),
  config: afterLibrary(() => import('../views/ConfigurationView.vue')),
}

export const TABS = [
  { value: 'printers', label: 'Printers', icon: 'ico ico-print', view: defineAsyncComponent(loaders.printers) },
  { value: 'orders', label: 'Orders', icon: 'ico ico-list', view: defineAsyncComponent(loaders.orders) },
  { value: 'config', label: 'Configuration', icon: 'ico ico-cog', view: defineAsyncComponent(loaders.config) },
]

export const FIRST_TAB = TABS[0].value

/** Starts loading the first tab's code, so it is there when start-up ends. */
export function preloadFirstView() {
  loaders[FIRST_TAB]().catch(() => {})
}
