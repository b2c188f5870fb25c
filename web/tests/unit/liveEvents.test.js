import { describe, expect, it, vi } from 'vitest'
import { createLiveEvents, liveChannelUrl, RECONNECT_DELAY_MS } from '../../src/composables/useLiveEvents.js'

class FakeSocket {
  static all = []
  constructor(url) {
    this.url = url
    this.readyState = 0
    FakeSocket.all.push(this)
  }
  open() {
    this.readyState = 1
    this.onopen?.()
  }
  close() {
    this.readyState = 3
    this.onclose?.()
  }
}

function setup() {
  FakeSocket.all = []
  const timers = []
  const logger = { log: vi.fn(), error: vi.fn() }
  const live = createLiveEvents({
    WebSocketImpl: FakeSocket,
    origin: 'http://127.0.0.1:9700',
    setTimer: (fn, ms) => timers.push({ fn, ms }) && timers.length,
    clearTimer: () => timers.splice(0),
    logger,
  })
  return { live, timers, logger }
}

describe('live channel', () => {
  it('maps the page origin to the channel address', () => {
    expect(liveChannelUrl('http://localhost:9700')).toBe('ws://localhost:9700/ws')
    expect(liveChannelUrl('https://agent.local')).toBe('wss://agent.local/ws')
  })

  it('reconnects 3 seconds after every close and opens only one socket at a time', () => {
    const { live, timers, logger } = setup()
    live.connect()
    live.connect()
    expect(FakeSocket.all).toHaveLength(1)
    FakeSocket.all[0].open()
    FakeSocket.all[0].close()
    expect(logger.log).toHaveBeenCalledWith('WebSocket disconnected, reconnecting...')
    expect(timers).toEqual([expect.objectContaining({ ms: RECONNECT_DELAY_MS })])
    expect(RECONNECT_DELAY_MS).toBe(3000)
    timers.shift().fn()
    expect(FakeSocket.all).toHaveLength(2)
    // A failed attempt closes too and is retried the same way, without limit.
    FakeSocket.all[1].close()
    timers.shift().fn()
    expect(FakeSocket.all).toHaveLength(3)
  })

  it('calls each listener of a type in isolation and ignores what is not JSON', () => {
    const { live, logger } = setup()
    const seen = []
    live.on('sse:connection-status', () => {
      throw new Error('broken listener')
    })
    const remove = live.on('sse:connection-status', (data) => seen.push(data.status))
    live.on('order:received', (data) => seen.push(data.orderId))
    live.dispatch('{"type":"sse:connection-status","data":{"connected":true,"status":"connected"}}')
    live.dispatch('not json')
    live.dispatch('{"type":"nobody:listens","data":{}}')
    live.dispatch('{"type":"order:received","data":{"orderId":"o1"}}')
    remove()
    live.dispatch('{"type":"sse:connection-status","data":{"status":"error"}}')
    expect(seen).toEqual(['connected', 'o1'])
    expect(logger.error).toHaveBeenCalledWith('Failed to parse WebSocket message:', expect.anything())
    expect(logger.error).toHaveBeenCalledTimes(3)
  })
})
