// The one access layer through which every screen reaches the agent. All calls go to
// the page's own origin; a reply outside 200..299 becomes an ApiError whose text is the
// reply's `error`, else its status text, else "Request failed".

/** A failed call: `message` is for people, `status` the HTTP status (0 when none came). */
export class ApiError extends Error {
  constructor(message, status = 0) {
    super(message)
    this.name = 'ApiError'
    this.status = status
  }
}

/** The text of a failed reply, from its parsed body and status text. */
export function errorText(body, statusText) {
  if (body && typeof body === 'object' && typeof body.error === 'string' && body.error) return body.error
  if (statusText) return statusText
  return 'Request failed'
}

async function readJson(res) {
  const text = await res.text()
  if (!text) return null
  try {
    return JSON.parse(text)
  } catch {
    return null
  }
}

const JSON_HEADERS = { 'Content-Type': 'application/json' }

/** " <status> <status text>" as the sign-in errors show them. */
function statusLine(res) {
  return `${res.status} ${res.statusText}`
}

/**
 * Builds the access layer. `fetchImpl` and `live` (an object with `on(type, fn)`) are
 * injected so the layer can be tested without a browser.
 */
export function createAgentApi({ fetchImpl = (...a) => globalThis.fetch(...a), live, base = '' } = {}) {
  async function call(method, path, body) {
    const init = { method }
    if (body !== undefined) {
      init.headers = JSON_HEADERS
      init.body = JSON.stringify(body)
    }
    let res
    try {
      res = await fetchImpl(base + path, init)
    } catch (e) {
      throw new ApiError(e?.message || 'Request failed', 0)
    }
    const data = await readJson(res)
    if (!res.ok) throw new ApiError(errorText(data, res.statusText), res.status)
    return data
  }
  const get = (path) => call('GET', path)
  const post = (path, body) => call('POST', path, body)
  const del = (path) => call('DELETE', path)
  const id = (value) => encodeURIComponent(value)
  const scanAll = () => get('/api/printer/scan-all')

  return {
    printer: {
      scan: async () => (await get('/api/printer/scan')) ?? [],
      scanAll: async () => (await scanAll()) ?? [],
      refresh: async () => (await scanAll()) ?? [],
      getAll: async () => (await scanAll()) ?? [],
      test: (printerId) => post(`/api/printer/${id(printerId)}/test`),
      validate: async (printerId) => (await get(`/api/printer/${id(printerId)}/validate`))?.valid === true,
      testCharacters: (printerId, printerFamily) =>
        post(`/api/printer/${id(printerId)}/test-characters`, printerFamily ? { printerFamily } : undefined),
      /** The last status of every configured printer: [{printerId, state, detail, checkedAt}]. */
      statuses: async () => (await get('/api/printers/status')) ?? [],
      preview: (paperWidth, purpose, characters, printerFamily, logo = false) =>
        post('/api/printer/preview', {
          paperWidth,
          purpose,
          ...(characters && { characters }),
          ...(printerFamily && { printerFamily }),
          ...(logo && { logo: true }),
        }),
    },
    config: {
      loadPrinters: async () => (await get('/api/config/printers')) ?? [],
      getPrinter: (printerId) => get(`/api/config/printers/${id(printerId)}`),
      savePrinter: (record) => post('/api/config/printers', record),
      updatePrinterStatus: (record, isActive) => post('/api/config/printers', { ...record, isActive }),
      removePrinter: (printerId) => del(`/api/config/printers/${id(printerId)}`),
      loadApiConfig: () => get('/api/config/api'),
      saveApiConfig: (apiKey, businessId) => post('/api/config/api', { apiKey, businessId }),
      removeApiKey: () => del('/api/config/api'),
      saveAppSettings: (settings) => post('/api/config/settings', settings),
      /** The stored receipt logo's address (404 there without one). */
      logoUrl: () => base + '/api/config/logo',
      /** Stores `file` (a PNG File or Blob) as the site's receipt logo. */
      async uploadLogo(file) {
        let res
        try {
          res = await fetchImpl(base + '/api/config/logo', { method: 'PUT', headers: { 'Content-Type': 'image/png' }, body: file })
        } catch (e) {
          throw new ApiError(e?.message || 'Request failed', 0)
        }
        const data = await readJson(res)
        if (!res.ok) throw new ApiError(errorText(data, res.statusText), res.status)
        return data
      },
      removeLogo: () => del('/api/config/logo'),
    },
    sse: {
      connect: (apiKey, businessId) => post('/api/sse/connect', { apiKey, businessId }),
      disconnect: () => post('/api/sse/disconnect'),
      getStatus: () => get('/api/sse/status'),
    },
    order: {
      clearQueue: () => del('/api/order/queue'),
      /** The orders of the last 24 hours, newest first, each with the outcome of its prints. */
      getOrders: async () => (await get('/api/orders')) ?? [],
      /** Whether the print journal is being written: { ok: true } or { ok: false, error }. */
      getJournal: () => get('/api/journal'),
      /**
       * Prints an order again: every print, or only those on `printerId` and/or for
       * `purpose`. Fails with status 404 for an order the agent does not know.
       */
      reprintOrder: (orderId, { printerId, purpose } = {}) => {
        const only = {}
        if (printerId) only.printerId = printerId
        if (purpose) only.purpose = purpose
        return post(`/api/orders/${id(orderId)}/reprint`, Object.keys(only).length ? only : undefined)
      },
    },
    app: {
      checkForUpdates: () => get('/api/update/check'),
    },
    on: {
      sseConnectionStatus: (listener) => live.on('sse:connection-status', listener),
      /** The processor's stream-status events; the new status is in `message`. */
      sseStatus: (listener) => live.on('sse:status', listener),
      /** Any message type of the live channel. */
      event: (type, listener) => live.on(type, listener),
    },
    auth: {
      /**
       * Signs in through the agent's pass-through to the platform: login, then the
       * business's printer key (created when it has none yet), then stores the key in
       * the agent. Resolves with {apiKey, businessId}.
       */
      async signIn(email, password) {
        const login = await fetchImpl(base + '/restaurants/login', {
          method: 'POST',
          headers: JSON_HEADERS,
          body: JSON.stringify({ email, password }),
        })
        if (!login.ok) throw new ApiError(`Login failed: ${statusLine(login)}`, login.status)
        const token = (await readJson(login))?.token ?? ''
        const headers = { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' }
        let keyReply = await fetchImpl(base + '/restaurants/getPrinterApiKey', { method: 'GET', headers })
        if (keyReply.status === 400) {
          keyReply = await fetchImpl(base + '/restaurants/generatePrinterApiKey', { method: 'POST', headers })
          if (!keyReply.ok) {
            throw new ApiError(`Failed to generate API key: ${statusLine(keyReply)}`, keyReply.status)
          }
        } else if (!keyReply.ok) {
          throw new ApiError(`Failed to get printer API key: ${statusLine(keyReply)}`, keyReply.status)
        }
        const key = (await readJson(keyReply)) ?? {}
        const apiKey = typeof key.apiKey === 'string' ? key.apiKey : ''
        const businessId = typeof key.businessId === 'string' ? key.businessId : ''
        if (!apiKey || !businessId) throw new ApiError('Failed to obtain valid API key and business ID')
        await call('POST', '/api/config/api', { apiKey, businessId })
        return { apiKey, businessId }
      },
    },
  }
}
