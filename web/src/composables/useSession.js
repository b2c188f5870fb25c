// The page's session: whether the agent holds credentials, the credentials view, the
// order stream's status, the update notice; with start-up, sign-in, sign-out and reload.
// One owner: every screen reads and changes the session through this object, nothing
// keeps a copy. The saved printers are their own store (usePrinters.js): the session
// only has them read at start-up and emptied at sign-out.
import { inject, reactive } from 'vue'
import { statusFromLiveMessage, statusFromStatusReply } from './status.js'

/** The deliberate wait before start-up asks for the stream status a second time. */
export const STATUS_RECHECK_MS = 500
/**
 * How long a stream in error may take to come back before the failure is told: its
 * first back-off (2 s) and the attempt after it. The indicator changes at once.
 */
export const FAILURE_TOAST_DELAY_MS = 3000

export const STREAM_FAILED_TEXT = 'Connection to order service failed, please check your connection, API Key and try again.'

const NO_CREDENTIALS = Object.freeze({ apiKey: '', businessId: '' })

/**
 * Sign-out with a full reset. Only the removal of the credentials can fail the
 * sequence (it rejects with that error); every other step is logged.
 */
export async function signOutAndReset(api, logger = console) {
  try {
    const printers = (await api.config.loadPrinters()) ?? []
    for (const record of printers) {
      try {
        await api.config.removePrinter(record.printerId)
      } catch (e) {
        logger.error('Failed to remove printer configuration', record.printerId, e)
      }
    }
  } catch (e) {
    logger.error('Failed to load printer configurations for the reset', e)
  }
  await api.config.removeApiKey()
  const steps = [
    ['save default settings', () => api.config.saveAppSettings({ autoStart: false, minimizeToTray: true })],
    ['disconnect the order stream', () => api.sse.disconnect()],
    ['clear the order queue', () => api.order.clearQueue()],
  ]
  for (const [what, step] of steps) {
    try {
      await step()
    } catch (e) {
      logger.error(`Reset: failed to ${what}`, e)
    }
  }
  return true
}

/**
 * The session over the access layer `api`. `notify` shows toasts ({shell, panel});
 * `printers` is the saved printers' store (usePrinters.js); `alerts` (optional) are the failed-print alerts, started once start-up has run and
 * cleared at sign-out; `printerStatus` (optional) the printers' status, likewise, and
 * read again after a sign-in from the welcome screen. Timers, the wait and the clock
 * are injected so the timing rules can be checked without waiting.
 */
export function createSession({
  api,
  notify,
  printers,
  alerts = null,
  printerStatus = null,
  setTimer = (fn, ms) => setTimeout(fn, ms),
  clearTimer = (t) => clearTimeout(t),
  wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  now = () => new Date(),
  afterFrame = (fn) => (globalThis.requestAnimationFrame ? requestAnimationFrame(() => setTimeout(fn, 0)) : setTimeout(fn, 0)),
  logger = console,
}) {
  const state = reactive({
    loading: true,
    loadingMessage: 'Initializing...',
    configured: false,
    credentials: { ...NO_CREDENTIALS },
    status: 'unknown',
    updateInfo: null,
    // Set by start-up's first change: the first date formatted loads the locale's data,
    // which the first frame need not wait for.
    lastUpdated: '',
  })
  let listening = false
  let watching = false
  let failureTimer = null

  // The time is taken at once and written out after the next frame: the first date
  // formatted loads the locale's data, which no frame (the shell's first one) waits for.
  let touchedAt = null
  function touch() {
    const first = touchedAt === null
    touchedAt = now()
    if (first) {
      afterFrame(() => {
        state.lastUpdated = touchedAt.toLocaleString()
        touchedAt = null
      })
    }
  }

  function setStatus(next) {
    state.status = next
    touch()
  }

  function cancelFailureToast() {
    if (failureTimer !== null) clearTimer(failureTimer)
    failureTimer = null
  }

  // A stream that drops and comes back within its first retry is only a blip.
  function armFailureToast() {
    if (failureTimer !== null) return
    failureTimer = setTimer(() => {
      failureTimer = null
      if (state.configured && state.status !== 'connected') notify.shell('error', STREAM_FAILED_TEXT)
    }, FAILURE_TOAST_DELAY_MS)
  }

  function onLiveStatus(type, data) {
    const next = statusFromLiveMessage(type, data)
    if (!next || !state.configured) return
    const changed = next !== state.status
    setStatus(next)
    if (next === 'connected') cancelFailureToast()
    if (!changed) return
    if (next === 'connected') notify.shell('success', 'Connected to order service')
    if (next === 'error') armFailureToast()
  }

  /** The stream status as GET /api/sse/status tells it; "disconnected" when it fails. */
  async function askStatus() {
    try {
      return statusFromStatusReply(await api.sse.getStatus())
    } catch {
      return 'disconnected'
    }
  }

  async function loadPrinters() {
    try {
      await printers.load()
      touch()
    } catch (e) {
      notify.shell('error', 'Failed to load printer list')
    }
  }

  /**
   * The stream status twice, `STATUS_RECHECK_MS` apart: `first` is the first reply,
   * asked beside the credentials, and `recheck` resolves when the second is due. Right
   * after a sign-in (`keepStatus`) the stream is still starting: only a connected
   * stream moves the indicator off "connecting".
   */
  async function checkConnection(keepStatus, first, recheck) {
    if (!keepStatus) {
      setStatus(statusFromStatusReply(await first))
      await recheck
      setStatus(statusFromStatusReply(await api.sse.getStatus()))
    } else {
      const reply = await api.sse.getStatus()
      if (reply?.connected === true) setStatus('connected')
    }
  }

  // The failed-print alerts and the printers' status: their first reads go beside the
  // rest of start-up, once the app is known to be set up.
  function startWatchers() {
    if (watching) return false
    watching = true
    alerts?.start(() => state.configured)
    printerStatus?.start(() => state.configured)
    return true
  }

  /**
   * Start-up steps 1 to 5: the credentials and the stream status side by side, then the
   * saved printers beside the status recheck (and the first reads of the alerts and the
   * printers' status). `keepStatus` holds the status a sign-in has just set. Resolves
   * with whether the watchers started now.
   */
  async function reload({ keepStatus = false } = {}) {
    state.loading = true
    state.loadingMessage = 'Loading application settings...'
    // Independent of the credentials (unused when there are none). The recheck is due
    // 500 ms after the first question, however long its answer takes to be read.
    const first = keepStatus ? null : api.sse.getStatus()
    first?.catch(() => {})
    const recheck = keepStatus ? null : wait(STATUS_RECHECK_MS)
    try {
      const reply = await api.config.loadApiConfig()
      state.configured = reply?.configured === true
      if (state.configured) {
        state.credentials = { apiKey: reply.hasApiKey ? '***' : '', businessId: reply.businessId ?? '' }
      }
    } catch (e) {
      state.configured = false
    }
    if (!state.configured) {
      state.loading = false
      return false
    }
    const started = startWatchers()
    try {
      state.loadingMessage = 'Loading saved printers...'
      const printersRead = loadPrinters().then(() => {
        state.loadingMessage = 'Checking API connection...'
      })
      const [, connection] = await Promise.allSettled([printersRead, checkConnection(keepStatus, first, recheck)])
      if (connection.status === 'rejected') throw connection.reason
    } catch (e) {
      notify.shell('error', 'Failed to load application data. Some features may not work correctly.')
    } finally {
      state.loading = false
    }
    return started
  }

  async function checkForUpdates() {
    try {
      state.updateInfo = await api.app.checkForUpdates()
    } catch (e) {
      logger.log('Update check failed', e)
    }
  }

  function listen() {
    if (listening) return
    listening = true
    api.on.sseConnectionStatus((data) => onLiveStatus('sse:connection-status', data))
    // The processor's own status events: a stream that fails mid-shift shows at once.
    api.on.sseStatus((data) => onLiveStatus('sse:status', data))
  }

  function resetToWelcome() {
    cancelFailureToast()
    state.configured = false
    state.status = 'disconnected'
    printers.clear()
    state.credentials = { ...NO_CREDENTIALS }
    alerts?.clear()
    printerStatus?.clear()
    touch()
  }

  return {
    state,
    alerts,
    touch,
    setStatus,
    askStatus,
    reload,

    /** The page's start: the update check runs beside start-up; then the live status. */
    async start() {
      const update = checkForUpdates()
      await reload()
      listen()
      await update
    },

    /** A sign-in from the welcome screen succeeded with {apiKey, businessId}. */
    async signInFromWelcome(creds) {
      state.configured = true
      notify.shell('success', 'Welcome! Your printer setup is now configured. You can start managing your printers.')
      setStatus('connecting')
      try {
        await api.sse.connect(creds.apiKey, creds.businessId)
      } catch (e) {
        logger.error('Failed to connect the order stream', e)
      }
      // Watchers started before (a sign-out came first) read the new setup's status.
      const started = await reload({ keepStatus: true })
      if (state.configured && !started) await printerStatus?.load()
    },

    /** A sign-in from the Configuration tab succeeded with {apiKey, businessId}. */
    async signInFromPanel(creds) {
      try {
        state.credentials = { apiKey: creds.apiKey ? '***' : '', businessId: creds.businessId }
        state.configured = true
        // The stream is only asked to connect; the live channel says when it is.
        setStatus('connecting')
        try {
          await api.sse.connect(creds.apiKey, creds.businessId)
        } catch (e) {
          logger.error('Failed to connect the order stream', e)
        }
        notify.panel('success', 'Login Successful', 'App has been configured successfully.')
      } catch (e) {
        notify.panel('error', 'Login Error', 'Failed to establish connection after login.')
      }
    },

    /**
     * Sign-out with a full reset, from the header ("header": under the overlay) or from
     * the Configuration tab ("panel"). Resolves true when the welcome screen is next.
     */
    async signOut(from) {
      const header = from === 'header'
      if (header) {
        state.loading = true
        state.loadingMessage = 'Logging out...'
      }
      try {
        await signOutAndReset(api, logger)
        if (header) notify.shell('info', 'You have been logged out. Please log in again to continue.')
        else notify.panel('success', 'Reset Complete', 'All settings have been cleared. Please log in again.')
        resetToWelcome()
        return true
      } catch (e) {
        if (header) notify.shell('error', 'Failed to logout cleanly. Please restart the application.')
        else notify.panel('error', 'Reset Error', e?.message || 'Failed to clear settings.')
        return false
      } finally {
        if (header) state.loading = false
      }
    },
  }
}

export const SESSION_KEY = 'session'

/** The session the App provides. */
export function useSession() {
  return inject(SESSION_KEY)
}
