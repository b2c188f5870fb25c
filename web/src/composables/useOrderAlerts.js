// Failed prints told to the user wherever they are in the app: a toast that stays until
// dismissed for each printer that failed an order, with a Reprint action; and an alert
// that stays for as long as the print journal cannot be written.
import { reactive, toRaw } from 'vue'
import { useToast } from 'primevue/usetoast'
import { failureAlerts, printerNames, reprintResult } from './orders.js'
import { useNotify } from './useNotify.js'

/** The Toast group that shows the alerts (its template carries the Reprint button). */
export const ALERT_GROUP = 'order-alerts'

export function useOrderAlerts(api) {
  const toast = useToast()
  const notify = useNotify()
  // key -> the toast message on screen, so a repeated failure replaces its alert.
  const shown = new Map()
  const busy = reactive(new Set())
  const removers = []
  // The journal's alert on screen, if any: one at a time, gone when the journal recovers.
  let journalAlert = null

  function dropJournalAlert() {
    if (journalAlert) toast.remove(journalAlert)
    journalAlert = null
  }

  function raiseJournalAlert(data) {
    dropJournalAlert()
    journalAlert = {
      severity: 'error',
      summary: 'Print Journal Error',
      detail: data?.message || 'The print journal cannot be written',
      group: ALERT_GROUP,
      journal: true,
    }
    toast.add(journalAlert)
  }

  async function raise(type, data) {
    // The outcome event names printers by id and the order by id: the orders list gives
    // the order's number and which purposes failed, the saved printers their names.
    const [orders, configs] = await Promise.allSettled([api.order.getOrders(), api.config.loadPrinters()])
    const order = orders.status === 'fulfilled' ? orders.value.find((o) => o?.id === data?.orderId) : undefined
    const names = printerNames(configs.status === 'fulfilled' ? configs.value : [])
    for (const alert of failureAlerts(type, data, order, names)) {
      const previous = shown.get(alert.key)
      if (previous) toast.remove(previous)
      // No life: it stays until the user dismisses it or reprints.
      const message = { severity: 'error', summary: 'Print failed', detail: alert.text, group: ALERT_GROUP, alert }
      shown.set(alert.key, message)
      toast.add(message)
    }
  }

  return {
    busy,
    /** Listens to the live channel; `active()` says whether alerts are wanted now. */
    start(active = () => true) {
      const onOutcome = (type) => (data) => {
        if (!active()) return
        raise(type, data).catch((e) => console.error('Failed to raise the order alert', e))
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
          if (health && health.ok === false && active() && !journalAlert) raiseJournalAlert({ message: health.error })
        })
        .catch((e) => console.error('Failed to read the print journal state', e))
    },
    /** The alert's Reprint action: its failed prints again; the alert goes when queued. */
    async reprint(message) {
      const alert = message?.alert
      if (!alert || busy.has(alert.key)) return
      busy.add(alert.key)
      try {
        let error = null
        for (const selection of alert.reprints) {
          try {
            await api.order.reprintOrder(alert.orderId, selection)
          } catch (e) {
            error = e
            break
          }
        }
        const result = reprintResult(alert.label, error)
        if (result.severity === 'success') {
          toast.remove(message)
          shown.delete(alert.key)
          notify.success(result.detail)
        } else {
          notify.error(result.detail)
        }
      } finally {
        busy.delete(alert.key)
      }
    },
    /** The user closed an alert. */
    closed(message) {
      // The Toast hands back its reactive copy of the message.
      const raw = toRaw(message)
      if (raw === journalAlert) journalAlert = null
      const key = raw?.alert?.key
      if (key && shown.get(key) === raw) shown.delete(key)
    },
    /** Sign-out: no alert of the old setup stays. */
    clear() {
      toast.removeGroup(ALERT_GROUP)
      shown.clear()
      journalAlert = null
    },
  }
}
