// The access layer of this page, created once before the app is mounted.
import { createAgentApi } from './agentApi.js'
import { liveEvents } from '../composables/useLiveEvents.js'

export const api = createAgentApi({ live: liveEvents })
export { ApiError } from './agentApi.js'
