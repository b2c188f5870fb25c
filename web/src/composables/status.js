// Connection status: from live-channel messages to the four states the screens show,
// and how each state is drawn and named.

export const STREAM_STATES = ['connected', 'connecting', 'disconnected', 'error']

/** One of the four states; anything else counts as disconnected. */
export function mapStreamStatus(value) {
  return STREAM_STATES.includes(value) ? value : 'disconnected'
}

/**
 * The state a live-channel message carries, or null when it carries none:
 * "sse:connection-status" in `data.status`, the processor's "sse:status" in `data.message`.
 */
export function statusFromLiveMessage(type, data) {
  if (type === 'sse:connection-status') return mapStreamStatus(data?.status)
  if (type === 'sse:status') return mapStreamStatus(data?.message)
  return null
}

/** The state of a GET /api/sse/status reply: `connected` wins, else its status text. */
export function statusFromStatusReply(reply) {
  if (reply?.connected === true) return 'connected'
  const mapped = mapStreamStatus(reply?.status)
  return mapped === 'connected' ? 'disconnected' : mapped
}

/** Colour and motion of the indicator dot. */
export function indicatorTone(status) {
  switch (status) {
    case 'connected':
    case 'online':
      return { color: 'green', pulse: false }
    case 'connecting':
      return { color: 'yellow', pulse: true }
    case 'disconnected':
    case 'offline':
      return { color: 'red', pulse: false }
    case 'error':
      return { color: 'red', pulse: true }
    default:
      return { color: 'grey', pulse: false }
  }
}

/** The indicator's text (capitalised by style). */
export function indicatorText(status) {
  return status === 'unknown' ? 'Not configured' : String(status ?? '')
}

/** The badge of the API configuration panel. */
export function statusBadgeLabel(status) {
  return (
    { connected: 'Connected', connecting: 'Connecting', disconnected: 'Disconnected', error: 'Error' }[status] ??
    'Unknown'
  )
}

/** The activity entry recorded when the status changes. */
export function activityText(status) {
  return (
    {
      connected: 'Successfully connected to API',
      connecting: 'Attempting to connect...',
      disconnected: 'Disconnected from API',
      error: 'Connection error occurred',
    }[status] ?? 'Status changed'
  )
}
