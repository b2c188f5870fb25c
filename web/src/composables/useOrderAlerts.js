// Failed prints told to the user wherever they are in the app: an alert that stays until
// dismissed for each printer that failed an order, with a Reprint action; and an alert
// that stays for as long as the print journal cannot be written. The alerts are a list
// the layout shows in its frame, where they push the page down instead of covering it.
import { reactive } from 'vue'
import { failureAlerts } from './orders.js'
import { reprintOrder } from './useOrders.js'

/** What a journal that cannot be written means for the restaurant. */
export const JOURNAL_ALERT_TEXT =
  'Orders still print, but the agent cannot note which ones are done: if it restarts now, the orders not printed yet could be lost.'

/**
 * The alerts over the access layer `api`; `notify` tells a reprint's result, `printers`
 * (the saved printers' store) gives the printers' names. `messages` is the list on
 * screen, oldest first: {id, summary, detail, more?, alert?} where `alert` is the failed
 * print's ({key, orderId, label, reprints}) and `more` the agent's own words.
 */
export function useOrderAlerts(api, notify, printers, logger = console) {
  const messages = reactive([])
  const busy = reactive(new Set())
  const removers = []
  let nextId = 1

  const journalIndex = () => messages.findIndex((m) => m.journal)

  function remove(message) {
    const i = messages.findIndex((m) => m.id === message?.id)
    if (i >= 0) messages.splice(i, 1)
  }

  function dropJournalAlert() {
    const i = journalIndex()
    if (i >= 0) messages.splice(i, 1)
  }

  function raiseJournalAlert(data) {
    dropJournalAlert()
    // The agent's error names the file: a detail for whoever looks after the PC.
    const more = data?.message || ''
    messages.push({ id: nextId++, summary: 'Print Journal Error', detail: JOURNAL_ALERT_TEXT, more, journal: true })
  }

  async function raise(type, data) {
    // The outcome event names printers by id and the order by id: the orders list gives
    // the order's number and which purposes failed, the saved printers their names.
    let orders = null
    try {
      orders = await api.order.getOrders()
    } catch (e) {
      logger.log('Orders for the alert could not be read', e)
    }
    const order = (Array.isArray(orders) ? orders : []).find((o) => o?.id === data?.orderId)
    for (const alert of failureAlerts(type, data, order, printers?.names.value ?? new Map())) {
      // A repeated failure replaces its alert.
      const i = messages.findIndex((m) => m.alert?.key === alert.key)
      if (i >= 0) messages.splice(i, 1)
      messages.push({ id: nextId++, summary: 'Print failed', detail: alert.text, alert })
    }
  }

  return {
    messages,
    busy,
    /** Listens to the live channel; `active()` says whether alerts are wanted now. */
    start(active = () => true) {
      const onOutcome = (type) => (data) => {
        if (!active()) return
        raise(type, data).catch((e) => logger.error('Failed to raise the order alert', e))
      }
      removers.push(api.on.event('order:processed', onOutcome('order:processed')))
      removers.push(api.on.event('order:failed', onOutcome('order:failed')))
      // Told again to every newly connected page for as long as it lasts.
      removers.push(
        api.on.event('journal:error', (data) => {
          if (active()) raiseJournalAlert(data)
        }),
      )
      removers.push(api.on.event('journal:ok', () => dropJournalAlert()))
      // The live channel's first messages may have come before these listeners: ask once.
      api.order
        .getJournal()
        .then((health) => {
          if (health && health.ok === false && active() && journalIndex() < 0) raiseJournalAlert({ message: health.error })
        })
        .catch((e) => logger.error('Failed to read the print journal state', e))
    },
    /** The alert's Reprint action: its failed prints again; the alert goes when queued. */
    async reprint(message) {
      const alert = message?.alert
      if (!alert || busy.has(alert.key)) return
      busy.add(alert.key)
      try {
        const result = await reprintOrder(api, alert.orderId, alert.reprints, alert.label)
        if (result.severity === 'success') {
          remove(message)
          notify.success(result.detail)
        } else {
          notify.error(result.detail)
        }
      } finally {
        busy.delete(alert.key)
      }
    },
    /** The user closed an alert. */
    close: remove,
    /** Sign-out: no alert of the old setup stays. */
    clear() {
      messages.splice(0)
    },
  }
}
