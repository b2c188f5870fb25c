import { describe, expect, it, vi } from 'vitest'
import { ApiError, createAgentApi } from '../../src/api/agentApi.js'

// A fetch stand-in that answers from a table of "METHOD path" -> reply and records calls.
function fakeFetch(routes) {
  const calls = []
  const fetchImpl = async (url, init = {}) => {
    const method = init.method ?? 'GET'
    calls.push({ url, method, headers: init.headers ?? {}, body: init.body })
    const reply = routes[`${method} ${url}`] ?? { status: 404, statusText: 'Not Found', body: '' }
    const status = reply.status ?? 200
    return {
      ok: status >= 200 && status < 300,
      status,
      statusText: reply.statusText ?? '',
      text: async () => (typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body)),
    }
  }
  return { calls, fetchImpl }
}

describe('error texts of a failed call', () => {
  it.each([
    ['the reply error', { status: 500, statusText: 'Internal Server Error', body: { error: 'store broken' } }, 'store broken', 500],
    ['the status text when the body has no error', { status: 502, statusText: 'Bad Gateway', body: 'oops' }, 'Bad Gateway', 502],
    ['"Request failed" when there is neither', { status: 500, statusText: '', body: '' }, 'Request failed', 500],
  ])('uses %s', async (_, reply, message, status) => {
    const { fetchImpl } = fakeFetch({ 'GET /api/config/printers': reply })
    const api = createAgentApi({ fetchImpl })
    const err = await api.config.loadPrinters().catch((e) => e)
    expect(err).toBeInstanceOf(ApiError)
    expect(err.message).toBe(message)
    expect(err.status).toBe(status)
  })

  it('turns a network failure into an ApiError with its text', async () => {
    const api = createAgentApi({
      fetchImpl: async () => {
        throw new TypeError('Failed to fetch')
      },
    })
    await expect(api.sse.getStatus()).rejects.toMatchObject({ message: 'Failed to fetch', status: 0 })
  })
})

describe('requests', () => {
  it('percent-encodes ids and sends JSON bodies only where there is one', async () => {
    const { fetchImpl, calls } = fakeFetch({
      'POST /api/printer/Kitchen%20%2F%201/test': { body: { success: true } },
      'GET /api/printer/Kitchen%20%2F%201/validate': { body: { valid: true } },
      'POST /api/config/printers': { body: { success: true } },
      'DELETE /api/config/printers/a%5Cb': { body: { success: true } },
    })
    const api = createAgentApi({ fetchImpl })
    expect(await api.printer.test('Kitchen / 1')).toEqual({ success: true })
    expect(await api.printer.validate('Kitchen / 1')).toBe(true)
    const record = { printerId: 'P1', friendlyName: 'Bar', isActive: false, purposes: ['staff'] }
    await api.config.updatePrinterStatus(record, true)
    await api.config.removePrinter('a\\b')
    expect(calls[0]).toMatchObject({ method: 'POST', body: undefined })
    expect(calls[2].headers).toEqual({ 'Content-Type': 'application/json' })
    expect(JSON.parse(calls[2].body)).toEqual({ ...record, isActive: true })
    expect(record.isActive).toBe(false)
    expect(calls[3]).toMatchObject({ method: 'DELETE', url: '/api/config/printers/a%5Cb' })
  })

  it('reads the printers status from /api/printers/status; an empty reply is an empty list', async () => {
    const list = [{ printerId: 'P1', state: 'ready', detail: '', checkedAt: null }]
    const { fetchImpl, calls } = fakeFetch({ 'GET /api/printers/status': { body: list } })
    expect(await createAgentApi({ fetchImpl }).printer.statuses()).toEqual(list)
    expect(calls.map((c) => `${c.method} ${c.url}`)).toEqual(['GET /api/printers/status'])
    const empty = fakeFetch({ 'GET /api/printers/status': { body: '' } })
    expect(await createAgentApi({ fetchImpl: empty.fetchImpl }).printer.statuses()).toEqual([])
  })

  it('sends the character settings to the preview and the family to the character test', async () => {
    const { fetchImpl, calls } = fakeFetch({
      'POST /api/printer/preview': { body: { width: 32, lines: [], cut: true } },
      'POST /api/printer/Bar%201/test-characters': { body: { success: true } },
    })
    const api = createAgentApi({ fetchImpl })
    await api.printer.preview(58, 'receipt', 'cp858', 'clone')
    await api.printer.preview(80, 'staff', '', '')
    expect(await api.printer.testCharacters('Bar 1', 'star')).toEqual({ success: true })
    await api.printer.testCharacters('Bar 1')
    expect(JSON.parse(calls[0].body)).toEqual({ paperWidth: 58, purpose: 'receipt', characters: 'cp858', printerFamily: 'clone' })
    expect(JSON.parse(calls[1].body)).toEqual({ paperWidth: 80, purpose: 'staff' })
    expect(JSON.parse(calls[2].body)).toEqual({ printerFamily: 'star' })
    expect(calls[3]).toMatchObject({ method: 'POST', body: undefined })
  })

  it('asks the preview for the logo only when wanted, and puts, reads and removes the logo', async () => {
    const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47])
    const { fetchImpl, calls } = fakeFetch({
      'POST /api/printer/preview': { body: { width: 48, lines: [], cut: true } },
      'PUT /api/config/logo': { status: 400, statusText: 'Bad Request', body: { error: 'logo must be a PNG of at most 2048×2048 pixels and 2 MB: the file is not a PNG' } },
      'DELETE /api/config/logo': { body: { success: true } },
    })
    const api = createAgentApi({ fetchImpl })
    await api.printer.preview(80, 'receipt', '', '', true)
    await api.printer.preview(80, 'receipt', '', '', false)
    expect(JSON.parse(calls[0].body)).toEqual({ paperWidth: 80, purpose: 'receipt', logo: true })
    expect(JSON.parse(calls[1].body)).toEqual({ paperWidth: 80, purpose: 'receipt' })
    const err = await api.config.uploadLogo(png).catch((e) => e)
    expect(err).toBeInstanceOf(ApiError)
    expect(err).toMatchObject({ status: 400, message: 'logo must be a PNG of at most 2048×2048 pixels and 2 MB: the file is not a PNG' })
    expect(calls[2]).toMatchObject({ url: '/api/config/logo', method: 'PUT', headers: { 'Content-Type': 'image/png' }, body: png })
    expect(await api.config.removeLogo()).toEqual({ success: true })
    expect(api.config.logoUrl()).toBe('/api/config/logo')
  })

  it('reads a scan answering null as no printers and a missing valid as not valid', async () => {
    const { fetchImpl } = fakeFetch({
      'GET /api/printer/scan': { body: 'null\n' },
      'GET /api/printer/P/validate': { body: {} },
    })
    const api = createAgentApi({ fetchImpl })
    expect(await api.printer.scan()).toEqual([])
    expect(await api.printer.validate('P')).toBe(false)
  })
})

describe('sign-in through the pass-through', () => {
  const login = { 'POST /restaurants/login': { body: { token: 'tok' } } }

  it('creates a key when the lookup answers 400, then stores it', async () => {
    const { fetchImpl, calls } = fakeFetch({
      ...login,
      'GET /restaurants/getPrinterApiKey': { status: 400, statusText: 'Bad Request', body: { error: 'no key' } },
      'POST /restaurants/generatePrinterApiKey': { body: { apiKey: 'k1', businessId: 'b1' } },
      'POST /api/config/api': { body: { success: true } },
    })
    const api = createAgentApi({ fetchImpl })
    expect(await api.auth.signIn('owner@example.com', 'secret')).toEqual({ apiKey: 'k1', businessId: 'b1' })
    expect(calls.map((c) => `${c.method} ${c.url}`)).toEqual([
      'POST /restaurants/login',
      'GET /restaurants/getPrinterApiKey',
      'POST /restaurants/generatePrinterApiKey',
      'POST /api/config/api',
    ])
    expect(calls[1].headers).toEqual({ Authorization: 'Bearer tok', 'Content-Type': 'application/json' })
    expect(calls[2].headers.Authorization).toBe('Bearer tok')
    expect(JSON.parse(calls[3].body)).toEqual({ apiKey: 'k1', businessId: 'b1' })
  })

  it.each([
    ['a refused login', { 'POST /restaurants/login': { status: 401, statusText: 'Unauthorized' } }, 'Login failed: 401 Unauthorized'],
    [
      'a lookup answering 401',
      { ...login, 'GET /restaurants/getPrinterApiKey': { status: 401, statusText: 'Unauthorized' } },
      'Failed to get printer API key: 401 Unauthorized',
    ],
    [
      'a failed key creation',
      {
        ...login,
        'GET /restaurants/getPrinterApiKey': { status: 400, statusText: 'Bad Request' },
        'POST /restaurants/generatePrinterApiKey': { status: 500, statusText: 'Internal Server Error' },
      },
      'Failed to generate API key: 500 Internal Server Error',
    ],
    [
      'an empty business id',
      { ...login, 'GET /restaurants/getPrinterApiKey': { body: { apiKey: 'k', businessId: '' } } },
      'Failed to obtain valid API key and business ID',
    ],
  ])('fails on %s and stores nothing', async (_, routes, message) => {
    const { fetchImpl, calls } = fakeFetch(routes)
    const api = createAgentApi({ fetchImpl })
    await expect(api.auth.signIn('owner@example.com', 'secret')).rejects.toThrow(message)
    expect(calls.some((c) => c.url === '/api/config/api')).toBe(false)
  })
})

describe('orders', () => {
  it('lists the orders, and reads null as none', async () => {
    const list = [{ id: 'o1', orderNum: 42, state: 'printed', prints: [] }]
    const { fetchImpl } = fakeFetch({ 'GET /api/orders': { body: list } })
    expect(await createAgentApi({ fetchImpl }).order.getOrders()).toEqual(list)
    const empty = fakeFetch({ 'GET /api/orders': { body: 'null\n' } })
    expect(await createAgentApi({ fetchImpl: empty.fetchImpl }).order.getOrders()).toEqual([])
  })

  it.each([
    ['every print: no body', undefined, undefined],
    ['every print: empty selection', {}, undefined],
    ['one printer and purpose', { printerId: 'Kitchen 1', purpose: 'staff' }, { printerId: 'Kitchen 1', purpose: 'staff' }],
    ['one printer', { printerId: 'Bar', purpose: '' }, { printerId: 'Bar' }],
  ])('reprints %s', async (_, selection, body) => {
    const { fetchImpl, calls } = fakeFetch({ 'POST /api/orders/a%2Fb%20c/reprint': { body: { success: true } } })
    expect(await createAgentApi({ fetchImpl }).order.reprintOrder('a/b c', selection)).toEqual({ success: true })
    expect(calls[0].method).toBe('POST')
    expect(calls[0].body === undefined ? undefined : JSON.parse(calls[0].body)).toEqual(body)
    expect(calls[0].headers).toEqual(body === undefined ? {} : { 'Content-Type': 'application/json' })
  })

  it('fails a reprint of an unknown order with 404 and the agent text', async () => {
    const { fetchImpl } = fakeFetch({
      'POST /api/orders/gone/reprint': { status: 404, statusText: 'Not Found', body: { error: 'Order not found' } },
    })
    await expect(createAgentApi({ fetchImpl }).order.reprintOrder('gone')).rejects.toMatchObject({
      message: 'Order not found',
      status: 404,
    })
  })
})
