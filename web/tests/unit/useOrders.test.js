import { describe, expect, it } from 'vitest'
import { ordersWithNames, reprintOrder, useOrders } from '../../src/composables/useOrders.js'
import { ApiError } from '../../src/api/agentApi.js'
import { createPrinters } from '../../src/composables/usePrinters.js'

const ORDER = { id: 'o1', orderNum: 42, state: 'failed', prints: [] }
const CONFIGS = [{ printerId: 'p1', friendlyName: 'Kitchen' }]

function fakeApi({ orders = [ORDER], configs = CONFIGS, reprint = () => null } = {}) {
  const reprints = []
  const reply = (value) => (value instanceof Error ? Promise.reject(value) : Promise.resolve(value))
  return {
    reprints,
    order: {
      getOrders: () => reply(orders),
      reprintOrder: (orderId, selection) => {
        reprints.push([orderId, selection])
        return reply(reprint(selection))
      },
    },
    config: { loadPrinters: () => reply(configs) },
  }
}

function fakeNotify() {
  const shown = []
  return { shown, success: (d) => shown.push(['success', d]), error: (d) => shown.push(['error', d]) }
}

describe('orders with the printers names', () => {
  it.each([
    ['both answer', {}, { orders: [ORDER], error: null, names: new Map([['p1', 'Kitchen']]) }],
    ['the printers fail: no names yet', { configs: new Error('x') }, { orders: [ORDER], error: null, names: new Map() }],
    ['a reply that is no list is an empty list', { orders: { odd: 1 } }, { orders: [], error: null, names: new Map([['p1', 'Kitchen']]) }],
  ])('%s', async (_, options, want) => {
    const api = fakeApi(options)
    expect(await ordersWithNames(api, createPrinters({ api }))).toEqual(want)
  })

  it('the orders fail: their error, the names still come', async () => {
    const error = new ApiError('down', 503)
    const api = fakeApi({ orders: error })
    const got = await ordersWithNames(api, createPrinters({ api }))
    expect(got.orders).toBeNull()
    expect(got.error).toBe(error)
    expect(got.names.get('p1')).toBe('Kitchen')
  })
})

describe('reprint', () => {
  const selections = [{ printerId: 'p1', purpose: 'receipt' }, { printerId: 'p1', purpose: 'staff' }]

  it('asks once per selection, in turn', async () => {
    const api = fakeApi()
    expect(await reprintOrder(api, 'o1', selections, '42')).toEqual({ severity: 'success', detail: 'Order 42 queued for reprinting' })
    expect(api.reprints).toEqual([['o1', selections[0]], ['o1', selections[1]]])
  })

  it('stops at the first failure and tells it', async () => {
    const api = fakeApi({ reprint: () => new ApiError('Not found', 404) })
    expect(await reprintOrder(api, 'o1', selections, '42')).toEqual({
      severity: 'error',
      detail: 'Order 42 is unknown: orders are kept for 24 hours',
    })
    expect(api.reprints).toHaveLength(1)
  })
})

describe('the Orders tab list', () => {
  it('a failed reload keeps the list and the names; loud or quiet', async () => {
    const notify = fakeNotify()
    const logged = []
    const api = fakeApi()
    const list = useOrders(api, notify, createPrinters({ api }), { log: (...a) => logged.push(a) })
    await list.load()
    expect(list.orders.value).toEqual([ORDER])
    expect(list.names.value.get('p1')).toBe('Kitchen')
    api.order.getOrders = () => Promise.reject(new Error('down'))
    api.config.loadPrinters = () => Promise.reject(new Error('down'))
    await list.load({ quiet: true })
    expect(notify.shown).toEqual([])
    expect(logged).toHaveLength(1)
    await list.load()
    expect(notify.shown).toEqual([['error', 'Failed to load orders.']])
    expect(list.orders.value).toEqual([ORDER])
    expect(list.names.value.get('p1')).toBe('Kitchen')
    expect(list.loaded.value).toBe(true)
    expect(list.reloading.value).toBe(false)
  })

  it('a reprint runs once per key at a time and tells its result', async () => {
    const notify = fakeNotify()
    let finish
    const api = fakeApi({ reprint: () => new Promise((resolve) => (finish = resolve)) })
    api.order.reprintOrder = (orderId, selection) => {
      api.reprints.push([orderId, selection])
      return new Promise((resolve) => (finish = resolve))
    }
    const list = useOrders(api, notify, createPrinters({ api }))
    const first = list.reprint(ORDER, 'o1', {})
    await list.reprint(ORDER, 'o1', {})
    expect(list.reprinting.has('o1')).toBe(true)
    finish(null)
    await first
    expect(api.reprints).toHaveLength(1)
    expect(list.reprinting.has('o1')).toBe(false)
    expect(notify.shown).toEqual([['success', 'Order 42 queued for reprinting']])
  })
})
