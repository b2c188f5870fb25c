// Printer status without a screen: the states the agent reports, which states raise an
// alert and which clear it, the backup that takes over a printer's prints, and the texts
// of the alerts. How a state is drawn is in printerBadge.js, with the printer list.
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

/** "Kitchen printer: paper out", with " - printing on Bar instead" once a backup took over. */
export function printerAlertText(name, state, backupName = '') {
  const text = `${name}: ${ALERT_STATES[state]}`
  return backupName ? `${text} - printing on ${backupName} instead` : text
}

/**
 * The backup that takes over `record`'s prints while it cannot print: its configured
 * backup, when that is another active saved printer that is not in an alert state
 * itself; '' otherwise. `byId` maps printer ids to saved records, `stateOf(id)` gives a
 * printer's last state.
 */
export function standingBackup(record, byId, stateOf) {
  const id = record?.backupPrinterId
  if (typeof id !== 'string' || !id || id === record.printerId) return ''
  if (byId.get(id)?.isActive !== true || ALERT_STATES[stateOf(id)]) return ''
  return id
}

/**
 * The printer alerts on screen: one per active saved printer whose alert is raised.
 * `raised` maps a printer id to its alert state (in the order they were raised),
 * `printers` are the saved configurations (names, whether the printer is active, its
 * backup), `stateOf(id)` a printer's last state. Text and colour follow from these
 * alone, so a page opened later tells the same as one that saw every event.
 */
export function printerAlerts(raised, printers, stateOf = () => 'unknown') {
  const list = Array.isArray(printers) ? printers.filter((p) => p && typeof p.printerId === 'string') : []
  const byId = new Map(list.map((p) => [p.printerId, p]))
  const names = printerNames(list)
  const alerts = []
  for (const [printerId, state] of raised) {
    const record = byId.get(printerId)
    if (record?.isActive !== true || !ALERT_STATES[state]) continue
    const backup = standingBackup(record, byId, stateOf)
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
