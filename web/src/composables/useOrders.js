// The orders of the last 24 hours as the screens use them: the list with the printers'
// names, and the reprint of an order or of some of its prints. The Orders tab and the
// failed-print alerts both go through here.
import { computed, reactive, ref } from 'vue'
import { orderLabel, reprintResult } from './orders.js'

/**
 * The orders, with the saved printers (the store `printers`) read again beside them.
 * `orders` is null and `error` set when the orders cannot be read; `names` are the
 * printers' names as the store knows them (those of the last good read when this one
 * failed; a print of a printer without a name shows its id).
 */
export async function ordersWithNames(api, printers) {
  const [list] = await Promise.allSettled([api.order.getOrders(), printers.load()])
  return {
    orders: list.status === 'fulfilled' ? (Array.isArray(list.value) ? list.value : []) : null,
    error: list.status === 'rejected' ? list.reason : null,
    names: printers.names.value,
  }
}

/**
 * Prints an order again, one request per selection ({printerId?, purpose?}) in turn,
 * stopping at the first that fails. Resolves with the result's toast {severity, detail}.
 */
export async function reprintOrder(api, orderId, selections, label) {
  let error = null
  for (const selection of selections) {
    try {
      await api.order.reprintOrder(orderId, selection)
    } catch (e) {
      error = e
      break
    }
  }
  return reprintResult(label, error)
}

/** The Orders tab's list: load (loud or quiet) and reprint with a busy mark per key. */
export function useOrders(api, notify, printers, logger = console) {
  const orders = ref([])
  const names = computed(() => printers.names.value)
  const loaded = ref(false)
  const reloading = ref(false)
  // Reprints under way, by "<order id>" or "<order id>|<printer id>|<purpose>".
  const reprinting = reactive(new Set())

  async function load({ quiet = false } = {}) {
    reloading.value = true
    try {
      const reply = await ordersWithNames(api, printers)
      if (reply.error) throw reply.error
      orders.value = reply.orders
    } catch (e) {
      // A failed reload keeps the list as it was; live reloads fail quietly.
      if (quiet) logger.log('Orders reload failed', e)
      else notify.error('Failed to load orders.')
    } finally {
      reloading.value = false
      loaded.value = true
    }
  }

  /** Reprints `selection` of `order`, once at a time per `key`; tells the result. */
  async function reprint(order, key, selection) {
    if (reprinting.has(key)) return
    reprinting.add(key)
    let result
    try {
      result = await reprintOrder(api, order.id, [selection], orderLabel(order))
    } finally {
      reprinting.delete(key)
    }
    if (result.severity === 'success') notify.success(result.detail)
    else notify.error(result.detail)
  }

  return { orders, names, loaded, reloading, reprinting, load, reprint }
}
