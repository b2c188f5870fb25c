// The saved printers of this agent: the one list the Printers tab, the active count, the
// printers' alerts and the order screens read names from. It is read at start-up and
// again whenever a screen changed it; everything that changes a saved printer goes
// through here, so no screen keeps a copy that could tell another story.
import { computed, inject, reactive } from 'vue'
import { printerNames } from './orders.js'

/**
 * The saved printers over the access layer `api`. `onAdded(ids)` is called with the ids
 * a reload found that the list did not hold before (not at the first load): a printer
 * just added has its status asked for at once instead of at the agent's next round.
 */
export function createPrinters({ api, onAdded = () => {} }) {
  const state = reactive({ list: [], loaded: false, loading: false })
  // A read under way: whoever asks meanwhile shares it.
  let reading = null
  const names = computed(() => printerNames(state.list))
  const activeCount = computed(() => state.list.filter((p) => p?.isActive === true).length)

  function set(list) {
    const before = new Set(state.list.map((p) => p.printerId))
    const wasLoaded = state.loaded
    state.list = (Array.isArray(list) ? list : []).filter((p) => p && typeof p.printerId === 'string')
    state.loaded = true
    const added = state.list.map((p) => p.printerId).filter((id) => !before.has(id))
    if (wasLoaded && added.length) onAdded(added)
  }

  function replace(printerId, change) {
    state.list = state.list.map((p) => (p.printerId === printerId ? { ...p, ...change } : p))
  }

  return {
    state,
    names,
    activeCount,

    /**
     * Reads the list again (one read at a time: a load asked while one is under way gets
     * that one's result); rejects (and keeps the list as it was) when it cannot.
     */
    load() {
      if (reading) return reading
      state.loading = true
      reading = (async () => {
        try {
          set(await api.config.loadPrinters())
          return state.list
        } finally {
          state.loading = false
          reading = null
        }
      })()
      return reading
    },

    /** The saved record of `printerId`, or undefined. */
    get(printerId) {
      return state.list.find((p) => p.printerId === printerId)
    },

    /** The name people know the printer by: its friendly name, else its id. */
    name(printerId) {
      return names.value.get(printerId) || printerId
    },

    /** Switches a saved printer on or off; its other settings stay as stored. */
    async setActive(record, isActive) {
      await api.config.updatePrinterStatus(record, isActive)
      replace(record.printerId, { isActive })
    },

    /** Deletes a saved printer's configuration. */
    async remove(printerId) {
      await api.config.removePrinter(printerId)
      state.list = state.list.filter((p) => p.printerId !== printerId)
    },

    /** Sign-out: no printer of the old setup stays. */
    clear() {
      state.list = []
      state.loaded = false
    },
  }
}

export const PRINTERS_KEY = 'printers'

/** The saved printers the App provides. */
export function usePrinters() {
  return inject(PRINTERS_KEY)
}
