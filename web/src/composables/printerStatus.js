// Printer status without a screen: the states the agent reports, which states raise an
// alert and which clear it, the prints a backup printer took over, and the texts of the
// alerts. How a state is drawn is in printerBadge.js, with the printer list.
import { printerName, printerNames } from './orders.js'

/** The states of GET /api/printers/status and of "printer:status" events. */
export const PRINTER_STATES = ['ready', 'paper-low', 'paper-out', 'cover-open', 'offline', 'error', 'unknown']

/** The states that need someone at the printer, with how the alert names them. */
export const ALERT_STATES = { 'paper-out': 'paper out', 'cover-open': 'cover open', offline: 'offline' }

/** The states in which a printer prints again: its alert goes. */
export const CLEARING_STATES = ['ready', 'paper-low']

/** The state of a printer nothing has been heard of yet. */
export const UNKNOWN_READING = Object.freeze({ state: 'unknown', detail: '', checkedAt: null })

/** A state as the agent may send it; anything outside the known states is "unknown". */
export function printerState(state) {
  return PRINTER_STATES.includes(state) ? state : 'unknown'
}

/**
 * One reading ({printerId, state, detail, checkedAt}) from an entry of the status list or
 * the data of a "printer:status" event; null when it names no printer.
 */
export function statusReading(entry) {
  const printerId = entry?.printerId
  if (typeof printerId !== 'string' || !printerId) return null
  return {
    printerId,
    state: printerState(entry.state),
    detail: typeof entry.detail === 'string' ? entry.detail : '',
    checkedAt: typeof entry.checkedAt === 'string' && entry.checkedAt ? entry.checkedAt : null,
  }
}

/**
 * The prints a backup took over, from an "order:processed" event: [{printerId, via}],
 * one per printer (the last backup named for it).
 */
export function reroutedPrinters(data) {
  const byPrinter = new Map()
  for (const r of Array.isArray(data?.rerouted) ? data.rerouted : []) {
    if (typeof r?.printerId === 'string' && r.printerId && typeof r.via === 'string' && r.via) byPrinter.set(r.printerId, r.via)
  }
  return [...byPrinter].map(([printerId, via]) => ({ printerId, via }))
}

/** "Kitchen printer: paper out", with " - printing on Bar instead" once a backup took over. */
export function printerAlertText(name, state, backupName = '') {
  const text = `${name}: ${ALERT_STATES[state]}`
  return backupName ? `${text} - printing on ${backupName} instead` : text
}

/**
 * The printer alerts on screen: one per active saved printer whose alert is raised.
 * `raised` maps a printer id to its alert state (in the order they were raised),
 * `backups` a printer id to the backup that printed for it, `printers` are the saved
 * configurations (names and whether the printer is active).
 */
export function printerAlerts(raised, backups, printers) {
  const list = Array.isArray(printers) ? printers : []
  const active = new Set(list.filter((p) => p?.isActive === true).map((p) => p.printerId))
  const names = printerNames(list)
  const alerts = []
  for (const [printerId, state] of raised) {
    if (!active.has(printerId) || !ALERT_STATES[state]) continue
    const backup = backups.get(printerId) ?? ''
    alerts.push({
      key: `printer|${printerId}`,
      printerId,
      state,
      backup,
      text: printerAlertText(printerName(printerId, names), state, backup ? printerName(backup, names) : ''),
    })
  }
  return alerts
}
