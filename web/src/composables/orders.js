// The orders view's logic without a screen: how order and print states are drawn, which
// printer name a print shows, the failure alerts an outcome event raises, what a reprint
// asks the agent for, the texts of a reprint's result, and the coalescing of live refreshes.

/** The states of an order as GET /api/orders gives them. */
export const ORDER_STATES = ['queued', 'printing', 'held', 'printed', 'partly-failed', 'failed']

const ORDER_SEVERITY = {
  queued: 'secondary',
  printing: 'info',
  // A print waits for its printer (no backup took it over); it prints once the printer can.
  held: 'warn',
  printed: 'success',
  'partly-failed': 'warn',
  failed: 'danger',
}

/** The badge of an order's state: the state itself, coloured; an unknown state is grey. */
export function orderStateBadge(state) {
  const value = typeof state === 'string' && state ? state : 'unknown'
  return { value, severity: ORDER_SEVERITY[value] ?? 'secondary' }
}

/** The badge of one print's state ("printed", "held" or "failed"; anything else is grey). */
export function printStateBadge(state) {
  const value = typeof state === 'string' && state ? state : 'unknown'
  const severity = { printed: 'success', held: 'warn', failed: 'danger' }[value] ?? 'secondary'
  return { value, severity }
}

const PURPOSE_BADGES = {
  receipt: { label: 'Receipt', tip: 'Customer receipts with full details', severity: 'info' },
  staff: { label: 'Staff/Kitchen', tip: 'Simple order tickets for kitchen/staff', severity: 'warn' },
}
const KIOSK_BADGE = { label: 'Kiosk', tip: 'Prints on NEW_ORDER with KIOSK name', severity: 'contrast' }

const WAITING_FOR = {
  'paper-out': 'Waiting for paper',
  'cover-open': 'Waiting for the cover to be closed',
  offline: 'Waiting for the printer to come online',
  error: 'Waiting for the printer to recover from an error',
}

/**
 * Why a held print waits, in words: from its printer's state (`printerState`) while that
 * needs someone, else from the state the agent's error names; the agent's own words stay
 * the print's detail.
 */
export function heldReason(print, printerState) {
  if (WAITING_FOR[printerState]) return WAITING_FOR[printerState]
  const named = /\b(paper-out|cover-open|offline|error)\b/.exec(typeof print?.error === 'string' ? print.error : '')
  return named ? WAITING_FOR[named[1]] : 'Waiting for the printer'
}

/** Whether any print of `order` waits for its printer. */
export function hasHeldPrints(order) {
  return (order?.prints ?? []).some((p) => p?.state === 'held')
}

/** The question before an order is printed again on all its printers. */
export function reprintOrderQuestion(order) {
  const ask = `Print order ${orderLabel(order)} again on all its printers?`
  // The agent prints a held print once: the reprint does not add a second ticket.
  return hasHeldPrints(order) ? `${ask} A print still waiting for its printer comes out once, when the printer can print.` : ask
}

/** The badge of a printer purpose, as the printer tables show it. */
export function purposeBadge(purpose) {
  return PURPOSE_BADGES[purpose] ?? KIOSK_BADGE
}

/** printerId -> configured (friendly) name, from GET /api/config/printers records. */
export function printerNames(configs) {
  const names = new Map()
  for (const c of Array.isArray(configs) ? configs : []) {
    if (c && typeof c.printerId === 'string' && typeof c.friendlyName === 'string' && c.friendlyName.trim()) {
      names.set(c.printerId, c.friendlyName.trim())
    }
  }
  return names
}

/** The name a print shows: the printer's configured name, else its id. */
export function printerName(printerId, names) {
  return names?.get(printerId) || printerId
}

/** Where a print came out when a backup printer took it over: "via Bar"; '' otherwise. */
export function printVia(print, names) {
  const via = print?.via
  if (typeof via !== 'string' || !via || via === print?.printerId) return ''
  return `via ${printerName(via, names)}`
}

/** How an order is named to people: its number, or its id when it has none. */
export function orderLabel(order, fallbackId = '') {
  const num = order?.orderNum
  if ((typeof num === 'number' || typeof num === 'string') && String(num) !== '' && String(num) !== '0') return String(num)
  return order?.id || fallbackId
}

/** "Kitchen failed for order 42". */
export function failureText(name, label) {
  return `${name} failed for order ${label}`
}

/**
 * The printer ids an outcome event names as failed, each once: "order:processed" lists
 * them in `failedPrinters`, "order:failed" in `printers` (every print of it failed).
 */
export function failedPrinterIds(type, data) {
  let ids = []
  if (type === 'order:processed') ids = data?.failedPrinters
  else if (type === 'order:failed') ids = data?.printers
  return [...new Set((Array.isArray(ids) ? ids : []).filter((id) => typeof id === 'string' && id))]
}

/**
 * The reprint requests that make a printer's failed prints of `order` again: one per
 * failed purpose, so a print that came out on that printer is not printed twice; the
 * whole printer when the order's failed prints are not known.
 */
export function reprintSelections(order, printerId) {
  const failed = (order?.prints ?? []).filter((p) => p?.printerId === printerId && p.state === 'failed')
  if (failed.length === 0) return [{ printerId }]
  return [...new Set(failed.map((p) => p.purpose))].map((purpose) => ({ printerId, purpose }))
}

/**
 * The sticky alerts one outcome event raises: one per failed printer, or one for the
 * whole order when it failed before reaching any printer. `order` is the order's entry
 * in GET /api/orders (may be missing), `names` the printer names. Each alert has a `key`
 * (one alert per order and printer stays on screen), the `text`, the order id, its label
 * and the reprint requests of its Reprint action.
 */
export function failureAlerts(type, data, order, names) {
  if (type !== 'order:processed' && type !== 'order:failed') return []
  const orderId = data?.orderId || order?.id || ''
  if (!orderId) return []
  const label = orderLabel(order, orderId)
  const ids = failedPrinterIds(type, data)
  if (ids.length === 0) {
    if (type !== 'order:failed') return []
    const why = data?.message || order?.error || 'no printer printed it'
    return [{ key: `${orderId}|`, orderId, label, printerId: '', text: `Order ${label} failed: ${why}`, reprints: [{}] }]
  }
  return ids.map((printerId) => ({
    key: `${orderId}|${printerId}`,
    orderId,
    label,
    printerId,
    text: failureText(printerName(printerId, names), label),
    reprints: reprintSelections(order, printerId),
  }))
}

/** The toast of a reprint's result: `error` is the failed call's ApiError, or null. */
export function reprintResult(label, error) {
  if (!error) return { severity: 'success', detail: `Order ${label} queued for reprinting` }
  if (error.status === 404) return { severity: 'error', detail: `Order ${label} is unknown: orders are kept for 24 hours` }
  return { severity: 'error', detail: `Failed to reprint order ${label}: ${error.message || 'Request failed'}` }
}

/**
 * Runs `work` once for a burst of triggers: `delayMs` after the first trigger, and once
 * more after it ends when triggers came while it ran. Never two runs at once. Timers are
 * injected so the rule can be checked without waiting.
 */
export function createCoalescer(work, delayMs, { setTimer = (fn, ms) => setTimeout(fn, ms), clearTimer = (t) => clearTimeout(t) } = {}) {
  let timer = null
  let running = false
  let again = false
  let stopped = false

  async function fire() {
    timer = null
    running = true
    try {
      await work()
    } catch (e) {
      console.error('Refresh failed', e)
    } finally {
      running = false
    }
    if (again && !stopped) {
      again = false
      timer = setTimer(fire, delayMs)
    }
  }

  return {
    trigger() {
      if (stopped) return
      if (running) again = true
      else if (timer === null) timer = setTimer(fire, delayMs)
    },
    /** No run starts after this. */
    stop() {
      stopped = true
      again = false
      if (timer !== null) clearTimer(timer)
      timer = null
    },
  }
}
