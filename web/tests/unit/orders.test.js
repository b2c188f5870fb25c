import { describe, expect, it, vi } from 'vitest'
import {
  ORDER_STATES,
  heldReason,
  reprintOrderQuestion,
  createCoalescer,
  failureAlerts,
  failureText,
  orderStateBadge,
  printStateBadge,
  printVia,
  printerNames,
  reprintResult,
  reprintSelections,
} from '../../src/composables/orders.js'
import { ApiError } from '../../src/api/agentApi.js'

const ORDER_STATE_COLOURS = [
  ['queued', 'secondary'],
  ['printing', 'info'],
  ['held', 'warn'],
  ['printed', 'success'],
  ['partly-failed', 'warn'],
  ['failed', 'danger'],
]

describe('state badges', () => {
  it.each(ORDER_STATE_COLOURS)('an order %s shows as such in %s', (state, severity) => {
    expect(orderStateBadge(state)).toEqual({ value: state, severity })
  })

  it('every order state the agent gives has its colour above', () => {
    expect(ORDER_STATE_COLOURS.map(([state]) => state).sort()).toEqual([...ORDER_STATES].sort())
  })

  it.each([[undefined], [''], [42]])('an order state %s that is no text shows as a grey "unknown"', (state) => {
    expect(orderStateBadge(state)).toEqual({ value: 'unknown', severity: 'secondary' })
  })

  it('a state the agent may add later keeps its text but no colour', () => {
    expect(orderStateBadge('cancelled')).toEqual({ value: 'cancelled', severity: 'secondary' })
  })

  it.each([
    ['printed', 'success'],
    ['held', 'warn'],
    ['failed', 'danger'],
    ['retrying', 'secondary'],
  ])('a print %s is %s', (state, severity) => {
    expect(printStateBadge(state)).toEqual({ value: state, severity })
  })
})

// The orders list entry of an order whose kitchen ticket failed while its receipt printed.
const order42 = {
  id: 'o-42',
  orderNum: 42,
  name: 'Anna',
  state: 'partly-failed',
  prints: [
    { printerId: 'network_127.0.0.9_9100', purpose: 'staff', state: 'failed', attempts: 4, error: 'refused' },
    { printerId: 'Bar', purpose: 'receipt', state: 'printed', attempts: 1, error: '' },
  ],
}
const names = printerNames([
  { printerId: 'network_127.0.0.9_9100', friendlyName: 'Kitchen printer' },
  { printerId: 'Bar', friendlyName: '   ' },
  { printerId: 'broken' },
])

describe('failure alerts', () => {
  it('builds the text from the printer name and the order number', () => {
    expect(failureText('Kitchen printer', 42)).toBe('Kitchen printer failed for order 42')
  })

  it('names each failed printer of a partly failed order by its configured name, once', () => {
    const event = {
      type: 'order:processed',
      orderId: 'o-42',
      success: true,
      printers: ['Bar'],
      failedPrinters: ['network_127.0.0.9_9100', 'network_127.0.0.9_9100'],
    }
    const alerts = failureAlerts('order:processed', event, order42, names)
    expect(alerts.map((a) => a.text)).toEqual(['Kitchen printer failed for order 42'])
    expect(alerts[0]).toMatchObject({ orderId: 'o-42', printerId: 'network_127.0.0.9_9100' })
  })

  it('falls back to the printer id when the printer has no usable configured name', () => {
    const event = { orderId: 'o-42', printers: ['Bar', 'broken'], message: 'All prints failed' }
    expect(failureAlerts('order:failed', event, order42, names).map((a) => a.text)).toEqual([
      'Bar failed for order 42',
      'broken failed for order 42',
    ])
  })

  it('names the order by its id when the orders list does not hold it', () => {
    const event = { orderId: 'o-77', failedPrinters: ['Bar'] }
    expect(failureAlerts('order:processed', event, undefined, new Map()).map((a) => a.text)).toEqual(['Bar failed for order o-77'])
  })

  it('raises nothing for a plain success or for other events', () => {
    expect(failureAlerts('order:processed', { orderId: 'o-42', success: true, printers: ['Bar'] }, order42, names)).toEqual([])
    expect(failureAlerts('order:received', { orderId: 'o-42', printers: ['Bar'] }, order42, names)).toEqual([])
    // A held print waits for its printer: nothing failed yet.
    expect(failureAlerts('order:held', { orderId: 'o-42', printers: ['network_127.0.0.9_9100'] }, order42, names)).toEqual([])
  })

  it('reports an order that failed before reaching any printer with its reason', () => {
    const event = { orderId: 'o-42', message: 'No active printers configured' }
    const [alert] = failureAlerts('order:failed', event, order42, names)
    expect(alert.text).toBe('Order 42 failed: No active printers configured')
    expect(alert.reprints).toEqual([{}])
  })
})

describe('a print a backup printer made', () => {
  const names = new Map([['b1', 'Bar']])
  it.each([
    ['names the backup', { printerId: 'k1', purpose: 'staff', via: 'b1' }, 'via Bar'],
    ['or its id when it has no name', { printerId: 'k1', purpose: 'staff', via: 'spare-2' }, 'via spare-2'],
    ['nothing for a print on its own printer', { printerId: 'k1', purpose: 'staff' }, ''],
    ['nothing when "via" is the printer itself', { printerId: 'b1', purpose: 'staff', via: 'b1' }, ''],
    ['nothing for a "via" that is no id', { printerId: 'k1', purpose: 'staff', via: 7 }, ''],
  ])('%s', (_, print, text) => {
    expect(printVia(print, names)).toBe(text)
  })
})

describe('what a reprint of a failed printer asks for', () => {
  it('only the failed purpose when the printer also printed something', () => {
    const order = {
      prints: [
        { printerId: 'K', purpose: 'staff', state: 'failed' },
        { printerId: 'K', purpose: 'receipt', state: 'printed' },
        { printerId: 'B', purpose: 'staff', state: 'failed' },
      ],
    }
    expect(reprintSelections(order, 'K')).toEqual([{ printerId: 'K', purpose: 'staff' }])
  })

  it('each failed purpose once, and the whole printer when nothing is known', () => {
    const order = {
      prints: [
        { printerId: 'K', purpose: 'staff', state: 'failed' },
        { printerId: 'K', purpose: 'receipt', state: 'failed' },
        { printerId: 'K', purpose: 'staff', state: 'failed' },
      ],
    }
    expect(reprintSelections(order, 'K')).toEqual([
      { printerId: 'K', purpose: 'staff' },
      { printerId: 'K', purpose: 'receipt' },
    ])
    expect(reprintSelections(undefined, 'K')).toEqual([{ printerId: 'K' }])
    expect(reprintSelections(order, 'B')).toEqual([{ printerId: 'B' }])
  })

  it('is carried by the alert', () => {
    const [alert] = failureAlerts('order:processed', { orderId: 'o-42', failedPrinters: ['network_127.0.0.9_9100'] }, order42, names)
    expect(alert.reprints).toEqual([{ printerId: 'network_127.0.0.9_9100', purpose: 'staff' }])
  })
})

describe('reprint result texts', () => {
  it.each([
    ['queued', null, 'success', 'Order 42 queued for reprinting'],
    ['unknown order', new ApiError('Order not found', 404), 'error', 'Order 42 is unknown: orders are kept for 24 hours'],
    ['refused', new ApiError('Forbidden', 403), 'error', 'Failed to reprint order 42: Forbidden'],
    ['no answer', new ApiError('', 0), 'error', 'Failed to reprint order 42: Request failed'],
  ])('%s', (_, error, severity, detail) => {
    expect(reprintResult('42', error)).toEqual({ severity, detail })
  })
})

describe('live refresh coalescing', () => {
  function setup() {
    vi.useFakeTimers()
    let release
    const runs = []
    const work = vi.fn(
      () =>
        new Promise((resolve) => {
          runs.push(Date.now())
          release = resolve
        }),
    )
    const coalescer = createCoalescer(work, 300)
    return { work, coalescer, finish: () => release() }
  }

  it('runs once for a burst, after the delay', async () => {
    const { work, coalescer, finish } = setup()
    for (let i = 0; i < 20; i++) coalescer.trigger()
    await vi.advanceTimersByTimeAsync(299)
    expect(work).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(work).toHaveBeenCalledTimes(1)
    finish()
    await vi.advanceTimersByTimeAsync(1000)
    expect(work).toHaveBeenCalledTimes(1)
    vi.useRealTimers()
  })

  it('runs once more when events came during a run, never two at once', async () => {
    const { work, coalescer, finish } = setup()
    coalescer.trigger()
    await vi.advanceTimersByTimeAsync(300)
    coalescer.trigger()
    coalescer.trigger()
    await vi.advanceTimersByTimeAsync(1000)
    expect(work).toHaveBeenCalledTimes(1)
    finish()
    await vi.advanceTimersByTimeAsync(300)
    expect(work).toHaveBeenCalledTimes(2)
    finish()
    await vi.advanceTimersByTimeAsync(1000)
    expect(work).toHaveBeenCalledTimes(2)
    vi.useRealTimers()
  })

  it('starts nothing after stop, and survives a failing run', async () => {
    vi.useFakeTimers()
    const work = vi.fn().mockRejectedValueOnce(new Error('agent gone')).mockResolvedValue()
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const coalescer = createCoalescer(work, 300)
    coalescer.trigger()
    await vi.advanceTimersByTimeAsync(300)
    coalescer.trigger()
    await vi.advanceTimersByTimeAsync(300)
    expect(work).toHaveBeenCalledTimes(2)
    coalescer.trigger()
    coalescer.stop()
    await vi.advanceTimersByTimeAsync(1000)
    expect(work).toHaveBeenCalledTimes(2)
    errors.mockRestore()
    vi.useRealTimers()
  })
})

describe('a held print in words', () => {
  it.each([
    ['the agent names paper out', { error: 'printer cannot print: paper-out (paper end)' }, undefined, 'Waiting for paper'],
    ['the agent names the cover', { error: 'printer cannot print: cover-open' }, 'unknown', 'Waiting for the cover to be closed'],
    ['the printer is offline now', { error: 'printer cannot print: paper-out (paper end)' }, 'offline', 'Waiting for the printer to come online'],
    ['the printer reads ready again', { error: 'printer cannot print: paper-out (paper end)' }, 'ready', 'Waiting for paper'],
    ['an error state', { error: 'printer cannot print: error' }, undefined, 'Waiting for the printer to recover from an error'],
    ['no reason given', {}, undefined, 'Waiting for the printer'],
  ])('%s', (_, print, state, want) => {
    expect(heldReason({ state: 'held', ...print }, state)).toBe(want)
  })

  it.each([
    [{ orderNum: 7, prints: [{ state: 'printed' }, { state: 'failed' }] }, 'Print order 7 again on all its printers?'],
    [
      { orderNum: 7, prints: [{ state: 'printed' }, { state: 'held' }] },
      'Print order 7 again on all its printers? A print still waiting for its printer comes out once, when the printer can print.',
    ],
  ])('the order reprint question of %j', (order, want) => {
    expect(reprintOrderQuestion(order)).toBe(want)
  })
})
