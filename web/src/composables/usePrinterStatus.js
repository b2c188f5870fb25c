// The printers' status for the whole page: the last reading of each printer, read once
// from the agent and kept current from the live channel, and the alerts of the printers
// that need someone (out of paper, cover open, offline), with the backup configured to
// print in their place. One owner: the printer list's badges and the alerts read it from here.
import { inject, reactive } from 'vue'
import { ALERT_STATES, CLEARING_STATES, UNKNOWN_READING, printerAlerts, statusReading } from './printerStatus.js'

/**
 * The status over the access layer `api`. `state.known` says whether the agent has told
 * any status yet (the badges keep their place empty until then).
 */
export function createPrinterStatus({ api, logger = console }) {
  const state = reactive({ known: false })
  const readings = reactive(new Map())
  // Printer id -> the alert state it was raised with, in the order the alerts came.
  const raised = reactive(new Map())
  const removers = []
  // The printers told on the live channel while the list is being read: the list may
  // be older than what they said.
  let toldWhileLoading = null

  function apply(reading) {
    readings.set(reading.printerId, reading)
    if (ALERT_STATES[reading.state]) {
      raised.set(reading.printerId, reading.state)
    } else if (CLEARING_STATES.includes(reading.state)) {
      raised.delete(reading.printerId)
    }
    // "error" and "unknown" say nothing new about paper, cover or connection: an alert
    // stays as it was.
  }

  function onLiveStatus(data) {
    const reading = statusReading(data)
    if (!reading) return
    toldWhileLoading?.add(reading.printerId)
    state.known = true
    apply(reading)
  }

  /** Reads every printer's status once; a failure leaves the readings as they were. */
  async function load() {
    const told = new Set()
    toldWhileLoading = told
    try {
      const list = await api.printer.statuses()
      for (const entry of Array.isArray(list) ? list : []) {
        const reading = statusReading(entry)
        if (reading && !told.has(reading.printerId)) apply(reading)
      }
      state.known = true
    } catch (e) {
      logger.error('Failed to read the printers status', e)
    } finally {
      if (toldWhileLoading === told) toldWhileLoading = null
    }
  }

  return {
    state,
    load,

    /** The last reading of a printer: {state, detail, checkedAt}. */
    status(printerId) {
      return readings.get(printerId) ?? UNKNOWN_READING
    },

    /** The alerts of the active ones among the saved printers `printers`. */
    alerts(printers) {
      return printerAlerts(raised, printers, (id) => readings.get(id)?.state ?? 'unknown')
    },

    /**
     * Listens to the live channel and reads the status when `active()` (the app is set
     * up); the events are taken only while it is.
     */
    start(active = () => true) {
      if (removers.length) return
      const when = (fn) => (data) => {
        if (active()) fn(data)
      }
      removers.push(api.on.event('printer:status', when(onLiveStatus)))
      if (active()) return load()
    },

    /** The user closed a printer's alert: it comes back with the printer's next alert state. */
    close(printerId) {
      raised.delete(printerId)
    },

    /** Sign-out: nothing of the old setup stays. */
    clear() {
      readings.clear()
      raised.clear()
      state.known = false
    },
  }
}

export const PRINTER_STATUS_KEY = 'printerStatus'

/** The printer status the App provides. */
export function usePrinterStatus() {
  return inject(PRINTER_STATUS_KEY)
}
