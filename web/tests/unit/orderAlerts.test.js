import { describe, expect, it } from 'vitest'
import { JOURNAL_ALERT_TEXT, useOrderAlerts } from '../../src/composables/useOrderAlerts.js'
import { createPrinters } from '../../src/composables/usePrinters.js'
import { ApiError } from '../../src/api/agentApi.js'

const ORDER = {
  id: 'o1',
  orderNum: 42,
  prints: [{ printerId: 'k1', purpose: 'staff', state: 'failed' }],
}

function fakeApi({ journal = { ok: true }, reprint = () => null } = {}) {
  const live = new Map()
  const reprints = []
  return {
    reprints,
    emit: (type, data) => live.get(type)?.(data),
    on: { event: (type, fn) => (live.set(type, fn), () => live.delete(type)) },
    order: {
      getOrders: async () => [ORDER],
      getJournal: async () => journal,
      reprintOrder: async (orderId, selection) => {
        reprints.push([orderId, selection])
        const result = reprint(selection)
        if (result instanceof Error) throw result
        return result
      },
    },
    config: { loadPrinters: async () => [{ printerId: 'k1', friendlyName: 'Kitchen' }] },
  }
}

function fakeNotify() {
  const shown = []
  return { shown, success: (d) => shown.push(['success', d]), error: (d) => shown.push(['error', d]) }
}

const quiet = { error() {} }
// Lets the pending promise callbacks run (no time passes).
const settle = () => new Promise((resolve) => setImmediate(resolve))
const texts = (alerts) => alerts.messages.map((m) => `${m.summary}: ${m.detail}`)

/** The alerts over `api`, with the saved printers read from it. */
async function alertsOn(api, notify = fakeNotify()) {
  const printers = createPrinters({ api })
  await printers.load()
  return useOrderAlerts(api, notify, printers, quiet)
}

/** Alerts started on `api`, after the kitchen printer failed order o1. */
async function kitchenFailed(api) {
  const notify = fakeNotify()
  const alerts = await alertsOn(api, notify)
  alerts.start()
  api.emit('order:processed', { orderId: 'o1', failedPrinters: ['k1'] })
  await settle()
  return { notify, alerts }
}

describe('failed-print alerts', () => {
  it('one alert per order and printer: a repeated failure replaces it', async () => {
    const api = fakeApi()
    const { alerts } = await kitchenFailed(api)
    api.emit('order:failed', { orderId: 'o1', printers: ['k1'] })
    await settle()
    expect(texts(alerts)).toEqual(['Print failed: Kitchen failed for order 42'])
    expect(alerts.messages[0].alert.reprints).toEqual([{ printerId: 'k1', purpose: 'staff' }])
  })

  it('none while the app is not set up', async () => {
    const api = fakeApi({ journal: { ok: false, error: 'disk full' } })
    const alerts = await alertsOn(api)
    alerts.start(() => false)
    api.emit('order:failed', { orderId: 'o1', printers: ['k1'] })
    api.emit('journal:error', { message: 'disk full' })
    await settle()
    expect(alerts.messages).toEqual([])
  })

  it('the journal: one alert from the start-up answer or the live channel, in plain words, gone when it recovers', async () => {
    const api = fakeApi({ journal: { ok: false, error: 'open /var/lib/brivex/print_journal.log: No space left on device' } })
    const alerts = await alertsOn(api)
    alerts.start()
    await settle()
    api.emit('journal:error', { message: 'write /var/lib/brivex/print_journal.log: No space left on device' })
    expect(texts(alerts)).toEqual([`Print Journal Error: ${JOURNAL_ALERT_TEXT}`])
    expect(JOURNAL_ALERT_TEXT).toMatch(/^Orders still print, .*restart.*lost/)
    // The agent's own words, with the file, stay as the detail of the newest report.
    expect(alerts.messages[0].more).toBe('write /var/lib/brivex/print_journal.log: No space left on device')
    api.emit('journal:ok', {})
    expect(alerts.messages).toEqual([])
  })

  it.each([
    ['queued: the alert goes', () => null, [], ['success', 'Order 42 queued for reprinting']],
    [
      'refused: the alert stays',
      () => new ApiError('Printer busy', 500),
      ['Print failed: Kitchen failed for order 42'],
      ['error', 'Failed to reprint order 42: Printer busy'],
    ],
  ])('Reprint %s', async (_, reprint, left, toast) => {
    const api = fakeApi({ reprint })
    const { notify, alerts } = await kitchenFailed(api)
    await alerts.reprint(alerts.messages[0])
    expect(api.reprints).toEqual([['o1', { printerId: 'k1', purpose: 'staff' }]])
    expect(texts(alerts)).toEqual(left)
    expect(notify.shown).toEqual([toast])
    expect(alerts.busy.size).toBe(0)
  })

  it('closing one alert keeps the others; a sign-out clears them all', async () => {
    const api = fakeApi()
    const { alerts } = await kitchenFailed(api)
    api.emit('journal:error', { message: 'disk full' })
    alerts.close(alerts.messages[0])
    expect(texts(alerts)).toEqual([`Print Journal Error: ${JOURNAL_ALERT_TEXT}`])
    alerts.clear()
    expect(alerts.messages).toEqual([])
  })
})
