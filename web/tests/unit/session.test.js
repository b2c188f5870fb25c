import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  FAILURE_TOAST_DELAY_MS,
  STATUS_RECHECK_MS,
  STREAM_FAILED_TEXT,
  createSession,
  signOutAndReset,
} from '../../src/composables/useSession.js'
import { createPrinters } from '../../src/composables/usePrinters.js'

/** An access layer that records its calls; `replies` overrides what a call answers. */
function fakeApi(replies = {}) {
  const calls = []
  const live = new Map()
  const answer = (name, fallback) => (...args) => {
    calls.push(args.length ? `${name} ${JSON.stringify(args)}` : name)
    const reply = replies[name]
    if (reply instanceof Error) return Promise.reject(reply)
    if (typeof reply === 'function') return Promise.resolve().then(() => reply(...args))
    return Promise.resolve(reply !== undefined ? reply : fallback)
  }
  return {
    calls,
    emit(type, data) {
      for (const fn of live.get(type) ?? []) fn(data)
    },
    config: {
      loadApiConfig: answer('loadApiConfig', { configured: true, hasApiKey: true, businessId: 'b1' }),
      loadPrinters: answer('loadPrinters', []),
      removePrinter: answer('removePrinter', null),
      removeApiKey: answer('removeApiKey', null),
      saveAppSettings: answer('saveAppSettings', null),
    },
    sse: {
      getStatus: answer('getStatus', { connected: true, status: 'connected' }),
      connect: answer('connect', null),
      disconnect: answer('disconnect', null),
    },
    order: { clearQueue: answer('clearQueue', null) },
    app: { checkForUpdates: answer('checkForUpdates', { updateAvailable: false }) },
    on: {
      sseConnectionStatus: (fn) => on('sse:connection-status', fn),
      sseStatus: (fn) => on('sse:status', fn),
    },
  }
  function on(type, fn) {
    if (!live.has(type)) live.set(type, [])
    live.get(type).push(fn)
    return () => {}
  }
}

function fakeNotify() {
  const shown = []
  return {
    shown,
    shell: (severity, detail) => shown.push([severity, detail]),
    panel: (severity, summary, detail) => shown.push([severity, summary, detail]),
  }
}

const quiet = { log() {}, error() {} }

function makeSession(api, extra = {}) {
  const notify = fakeNotify()
  const alerts = { start: vi.fn(), clear: vi.fn() }
  const printers = createPrinters({ api })
  const session = createSession({ api, notify, printers, alerts, logger: quiet, ...extra })
  return { session, notify, alerts, printers }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('start-up', () => {
  it('asks for the status twice, 500 ms apart, while the printers load beside it', async () => {
    // The printer list answers only once the status has been asked twice.
    let answerPrinters
    const list = new Promise((resolve) => (answerPrinters = resolve))
    const api = fakeApi({ loadPrinters: () => list })
    const { session, alerts, printers } = makeSession(api)
    const started = session.start()
    await vi.advanceTimersByTimeAsync(0)
    // The update check, the stream status and the credentials side by side; the printers
    // once the credentials say the app is set up.
    expect(api.calls).toEqual(['checkForUpdates', 'getStatus', 'loadApiConfig', 'loadPrinters'])
    expect(alerts.start).toHaveBeenCalledOnce()
    expect(session.state.loading).toBe(true)
    await vi.advanceTimersByTimeAsync(STATUS_RECHECK_MS - 1)
    expect(api.calls.filter((c) => c === 'getStatus')).toHaveLength(1)
    expect(session.state.loading).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(api.calls.filter((c) => c === 'getStatus')).toHaveLength(2)
    expect(session.state.loading).toBe(true)
    answerPrinters([{ printerId: 'p1', isActive: true }])
    await started
    expect(session.state).toMatchObject({
      loading: false,
      configured: true,
      credentials: { apiKey: '***', businessId: 'b1' },
      status: 'connected',
      updateInfo: { updateAvailable: false },
    })
    expect(printers.state.list).toEqual([{ printerId: 'p1', isActive: true }])
    expect(alerts.start).toHaveBeenCalledOnce()
  })

  it('the second question is due 500 ms after the first, however late its answer is read', async () => {
    const api = fakeApi({ getStatus: () => new Promise((resolve) => setTimeout(() => resolve({ connected: false }), 300)) })
    const { session } = makeSession(api)
    const started = session.start()
    await vi.advanceTimersByTimeAsync(STATUS_RECHECK_MS - 1)
    expect(api.calls.filter((c) => c === 'getStatus')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(api.calls.filter((c) => c === 'getStatus')).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(300)
    await started
    expect(session.state).toMatchObject({ loading: false, status: 'disconnected' })
  })

  it.each([
    ['no credentials stored', { configured: false }],
    ['the settings cannot be read', new Error('down')],
  ])('%s: the welcome screen, no printer asked and the status only once', async (_, reply) => {
    const api = fakeApi({ loadApiConfig: reply })
    const { session, alerts } = makeSession(api)
    await session.start()
    await vi.runAllTimersAsync()
    expect(session.state).toMatchObject({ loading: false, configured: false, status: 'unknown' })
    expect(api.calls).toEqual(['checkForUpdates', 'getStatus', 'loadApiConfig'])
    expect(alerts.start).not.toHaveBeenCalled()
  })

  it.each([
    ['the printer list fails', { loadPrinters: new Error('x') }, [['error', 'Failed to load printer list']]],
    [
      'the status check fails',
      { getStatus: new Error('x') },
      [['error', 'Failed to load application data. Some features may not work correctly.']],
    ],
  ])('%s: its toast, and the overlay goes', async (_, replies, toasts) => {
    const { session, notify } = makeSession(fakeApi(replies))
    const started = session.start()
    await vi.runAllTimersAsync()
    await started
    expect(notify.shown).toEqual(toasts)
    expect(session.state.loading).toBe(false)
  })
})

describe('live status', () => {
  async function started(api = fakeApi()) {
    const made = makeSession(api)
    const run = made.session.start()
    await vi.runAllTimersAsync()
    await run
    return { api, ...made }
  }

  it('a drop that is back within the first retry moves the indicator but tells no failure', async () => {
    const { api, session, notify } = await started()
    api.emit('sse:connection-status', { status: 'error' })
    expect(session.state.status).toBe('error')
    await vi.advanceTimersByTimeAsync(2000)
    api.emit('sse:connection-status', { status: 'connected' })
    await vi.advanceTimersByTimeAsync(FAILURE_TOAST_DELAY_MS)
    expect(notify.shown).toEqual([['success', 'Connected to order service']])
  })

  it.each([
    ['still in error', ['error']],
    ['retrying', ['error', 'connecting']],
    ['stopped', ['error', 'disconnected']],
  ])('a stream %s after its first retry is told once, at that moment', async (_, sequence) => {
    const { api, notify } = await started()
    for (const status of sequence) api.emit('sse:connection-status', { status })
    api.emit('sse:status', { message: 'error' })
    await vi.advanceTimersByTimeAsync(FAILURE_TOAST_DELAY_MS - 1)
    expect(notify.shown).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(notify.shown).toEqual([['error', STREAM_FAILED_TEXT]])
    await vi.advanceTimersByTimeAsync(FAILURE_TOAST_DELAY_MS * 3)
    expect(notify.shown).toHaveLength(1)
  })

  it('after a sign-out a pending failure is not told and messages change nothing', async () => {
    const { api, session, notify } = await started()
    api.emit('sse:connection-status', { status: 'error' })
    await session.signOut('panel')
    notify.shown.length = 0
    await vi.advanceTimersByTimeAsync(FAILURE_TOAST_DELAY_MS)
    api.emit('sse:connection-status', { status: 'connected' })
    expect(notify.shown).toEqual([])
    expect(session.state.status).toBe('disconnected')
  })
})

describe('sign-in', () => {
  it('from the welcome screen: toast, "connecting", connect, then start-up without the recheck', async () => {
    const api = fakeApi({ loadApiConfig: { configured: false } })
    const { session, notify } = makeSession(api)
    await session.start()
    api.calls.length = 0
    api.config.loadApiConfig = () => {
      api.calls.push('loadApiConfig')
      return Promise.resolve({ configured: true, hasApiKey: true, businessId: 'b9' })
    }
    let statusWhenConnecting
    api.sse.connect = (key, business) => {
      api.calls.push(`connect ${key} ${business}`)
      statusWhenConnecting = session.state.status
      return Promise.reject(new Error('refused'))
    }
    await session.signInFromWelcome({ apiKey: 'k', businessId: 'b9' })
    expect(statusWhenConnecting).toBe('connecting')
    expect(notify.shown).toEqual([
      ['success', 'Welcome! Your printer setup is now configured. You can start managing your printers.'],
    ])
    expect(api.calls).toEqual(['connect k b9', 'loadApiConfig', 'loadPrinters', 'getStatus'])
    expect(session.state).toMatchObject({ loading: false, configured: true, status: 'connected' })
  })

  it('from the Configuration tab: credentials view, "connecting", connect, its toast', async () => {
    const api = fakeApi()
    const { session, notify } = makeSession(api)
    await session.signInFromPanel({ apiKey: 'secret-key', businessId: 'b2' })
    expect(session.state).toMatchObject({ configured: true, status: 'connecting', credentials: { apiKey: '***', businessId: 'b2' } })
    expect(api.calls).toEqual(['connect ["secret-key","b2"]'])
    expect(notify.shown).toEqual([['success', 'Login Successful', 'App has been configured successfully.']])
  })
})

describe('sign-out', () => {
  it('removes each printer, then the key, then resets the rest even when those steps fail', async () => {
    const api = fakeApi({
      loadPrinters: [{ printerId: 'a' }, { printerId: 'b/c' }],
      removePrinter: (id) => (id === 'a' ? Promise.reject(new Error('gone')) : null),
      saveAppSettings: new Error('disk'),
      disconnect: new Error('down'),
    })
    await expect(signOutAndReset(api, quiet)).resolves.toBe(true)
    expect(api.calls).toEqual([
      'loadPrinters',
      'removePrinter ["a"]',
      'removePrinter ["b/c"]',
      'removeApiKey',
      'saveAppSettings [{"autoStart":false,"minimizeToTray":true}]',
      'disconnect',
      'clearQueue',
    ])
  })

  it.each([
    ['header', ['info', 'You have been logged out. Please log in again to continue.']],
    ['panel', ['success', 'Reset Complete', 'All settings have been cleared. Please log in again.']],
  ])('from the %s: the welcome screen next, its toast, alerts cleared', async (from, toast) => {
    const api = fakeApi()
    const { session, notify, alerts, printers } = makeSession(api)
    const run = session.start()
    await vi.runAllTimersAsync()
    await run
    let overlay
    api.config.removeApiKey = () => {
      overlay = [session.state.loading, session.state.loadingMessage]
      return Promise.resolve(null)
    }
    await expect(session.signOut(from)).resolves.toBe(true)
    expect(overlay).toEqual(from === 'header' ? [true, 'Logging out...'] : [false, 'Checking API connection...'])
    expect(notify.shown).toEqual([toast])
    expect(alerts.clear).toHaveBeenCalledOnce()
    expect(session.state).toMatchObject({
      loading: false,
      configured: false,
      status: 'disconnected',
      credentials: { apiKey: '', businessId: '' },
    })
    expect(printers.state.list).toEqual([])
  })

  it.each([
    ['header', new Error('locked'), ['error', 'Failed to logout cleanly. Please restart the application.']],
    ['panel', new Error('locked'), ['error', 'Reset Error', 'locked']],
    ['panel', new Error(''), ['error', 'Reset Error', 'Failed to clear settings.']],
  ])('from the %s, a key that cannot be removed keeps the session: %s', async (from, error, toast) => {
    const api = fakeApi({ removeApiKey: error })
    const { session, notify } = makeSession(api)
    const run = session.start()
    await vi.runAllTimersAsync()
    await run
    await expect(session.signOut(from)).resolves.toBe(false)
    expect(notify.shown).toEqual([toast])
    expect(session.state).toMatchObject({ loading: false, configured: true, status: 'connected' })
    expect(api.calls).not.toContain('disconnect')
  })
})

describe('printer status', () => {
  function withPrinterStatus(api) {
    const printerStatus = { start: vi.fn(), load: vi.fn(), clear: vi.fn() }
    return { printerStatus, ...makeSession(api, { printerStatus }) }
  }
  const configuredNow = (printerStatus) => printerStatus.start.mock.calls[0][0]()

  it('started after start-up, for as long as the app is set up; forgotten at sign-out', async () => {
    const { session, printerStatus } = withPrinterStatus(fakeApi())
    const run = session.start()
    await vi.runAllTimersAsync()
    await run
    expect(printerStatus.start).toHaveBeenCalledOnce()
    expect(configuredNow(printerStatus)).toBe(true)
    await session.signOut('panel')
    expect(printerStatus.clear).toHaveBeenCalledOnce()
    expect(configuredNow(printerStatus)).toBe(false)
  })

  it('a page without credentials starts it only once the welcome sign-in has set the app up', async () => {
    const api = fakeApi({ loadApiConfig: { configured: false } })
    const { session, printerStatus } = withPrinterStatus(api)
    await session.start()
    expect(printerStatus.start).not.toHaveBeenCalled()
    api.config.loadApiConfig = () => Promise.resolve({ configured: true, hasApiKey: true, businessId: 'b9' })
    await session.signInFromWelcome({ apiKey: 'k', businessId: 'b9' })
    expect(printerStatus.start).toHaveBeenCalledOnce()
    expect(configuredNow(printerStatus)).toBe(true)
  })

  it('a sign-in after a sign-out reads the new setup once', async () => {
    const { session, printerStatus } = withPrinterStatus(fakeApi())
    const run = session.start()
    await vi.runAllTimersAsync()
    await run
    await session.signOut('panel')
    await session.signInFromWelcome({ apiKey: 'k', businessId: 'b9' })
    expect(printerStatus.start).toHaveBeenCalledOnce()
    expect(printerStatus.load).toHaveBeenCalledOnce()
  })
})
