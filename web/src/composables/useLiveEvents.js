// The live channel: one WebSocket to the agent's /ws for the whole page, reopened
// 3 seconds after every close, with listeners per message type.

export const RECONNECT_DELAY_MS = 3000

/** "ws://host/ws" for an "http://host" page, "wss://host/ws" for "https://host". */
export function liveChannelUrl(origin) {
  return origin.replace(/^http/, 'ws') + '/ws'
}

/**
 * A live channel over `WebSocketImpl`. Timers and the console are injected so the
 * reconnect rule can be checked without waiting.
 */
export function createLiveEvents({
  WebSocketImpl = globalThis.WebSocket,
  origin = globalThis.location?.origin ?? '',
  setTimer = (fn, ms) => setTimeout(fn, ms),
  clearTimer = (t) => clearTimeout(t),
  logger = console,
} = {}) {
  const listeners = new Map()
  let socket = null
  let retry = null

  function dispatch(text) {
    let message
    try {
      message = JSON.parse(text)
    } catch (e) {
      logger.error('Failed to parse WebSocket message:', e)
      return
    }
    const type = message?.type
    const forType = listeners.get(type)
    if (!forType) return
    // A copy: a listener may remove itself while the others still have to run.
    for (const fn of [...forType]) {
      try {
        fn(message.data)
      } catch (e) {
        logger.error(`Live-channel listener for ${type} failed:`, e)
      }
    }
  }

  function scheduleReconnect() {
    if (retry !== null) return
    retry = setTimer(() => {
      retry = null
      connect()
    }, RECONNECT_DELAY_MS)
  }

  function connect() {
    if (socket && (socket.readyState === 0 || socket.readyState === 1)) return
    let ws
    try {
      ws = new WebSocketImpl(liveChannelUrl(origin))
    } catch (e) {
      logger.log('WebSocket disconnected, reconnecting...')
      scheduleReconnect()
      return
    }
    socket = ws
    ws.onopen = () => {
      if (retry !== null) {
        clearTimer(retry)
        retry = null
      }
    }
    ws.onmessage = (event) => dispatch(event.data)
    ws.onclose = () => {
      if (socket === ws) socket = null
      logger.log('WebSocket disconnected, reconnecting...')
      scheduleReconnect()
    }
  }

  return {
    connect,
    dispatch,
    /** Registers `fn` for messages of `type`; returns the function that removes it. */
    on(type, fn) {
      if (!listeners.has(type)) listeners.set(type, new Set())
      listeners.get(type).add(fn)
      return () => listeners.get(type)?.delete(fn)
    },
  }
}

/** The page's live channel, started by main.js when the script loads. */
export const liveEvents = createLiveEvents()

/** The live channel for components: `on(type, fn)` returns the remover. */
export function useLiveEvents() {
  return { on: liveEvents.on }
}
