// How the printer list draws a printer's status: its badge and the badge's tooltip. Apart
// from printerStatus.js so that it comes with the Printers tab, not with the first load.
import { printerState } from './printerStatus.js'

const BADGES = {
  ready: { label: 'Ready', severity: 'success' },
  'paper-low': { label: 'Paper low', severity: 'warn' },
  'paper-out': { label: 'Paper out', severity: 'danger' },
  'cover-open': { label: 'Cover open', severity: 'danger' },
  offline: { label: 'Offline', severity: 'danger' },
  error: { label: 'Error', severity: 'danger' },
  unknown: { label: 'Unknown', severity: 'secondary' },
}

/** The badge of a printer state: {label, severity}. */
export function printerStateBadge(state) {
  return BADGES[printerState(state)]
}

/** The badge's tooltip: the agent's detail and when the printer was last asked. */
export function statusTip(reading, toTime = (d) => d.toLocaleTimeString()) {
  const parts = []
  if (reading?.detail) parts.push(reading.detail)
  const at = reading?.checkedAt ? new Date(reading.checkedAt) : null
  if (at && !Number.isNaN(at.getTime())) parts.push(`checked ${toTime(at)}`)
  return parts.join(', ')
}
