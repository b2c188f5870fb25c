import { describe, expect, it } from 'vitest'
import { createPrinterStatus } from '../../src/composables/usePrinterStatus.js'
import { printerAlertText, statusReading } from '../../src/composables/printerStatus.js'
import { printerStateBadge, statusTip } from '../../src/composables/printerBadge.js'

const SAVED = [
  { printerId: 'k1', friendlyName: 'Kitchen printer', isActive: true },
  { printerId: 'b1', friendlyName: 'Bar', isActive: true },
  { printerId: 'off', friendlyName: 'Spare', isActive: false },
]

const reading = (printerId, state, extra = {}) => ({ printerId, state, detail: '', checkedAt: null, ...extra })

/**
 * An access layer whose status list answers `statuses` (an Error rejects) once
 * `release()` is called, or at once when `held` is false.
 */
function fakeApi({ statuses = [], held = false } = {}) {
  const live = new Map()
  const calls = []
  let release
  const gate = held ? new Promise((resolve) => (release = resolve)) : Promise.resolve()
  return {
    calls,
    release: () => release(),
    emit: (type, data) => live.get(type)?.(data),
    listening: () => [...live.keys()],
    on: { event: (type, fn) => (live.set(type, fn), () => live.delete(type)) },
    printer: {
      statuses: async () => {
        calls.push('statuses')
        await gate
        if (statuses instanceof Error) throw statuses
        return statuses
      },
    },
  }
}

function quietLogger() {
  const errors = []
  return { errors, error: (...a) => errors.push(a) }
}

/** The status owner, started and loaded. */
async function started(options = {}, active = () => true) {
  const api = fakeApi(options)
  const logger = quietLogger()
  const status = createPrinterStatus({ api, logger })
  await status.start(active)
  return { api, status, logger }
}

const texts = (status, saved = SAVED) => status.alerts(saved).map((a) => a.text)

describe('the printers status', () => {
  it('is read once at the start, one reading per printer; a printer never told is unknown', async () => {
    const { api, status } = await started({
      statuses: [
        reading('k1', 'paper-low', { detail: 'Roll nearly empty', checkedAt: '2026-12-16T07:00:00Z' }),
        reading('b1', 'ready'),
        { printerId: '', state: 'ready' },
        { state: 'offline' },
      ],
    })
    expect(api.calls).toEqual(['statuses'])
    expect(status.state.known).toBe(true)
    expect(status.status('k1')).toEqual(reading('k1', 'paper-low', { detail: 'Roll nearly empty', checkedAt: '2026-12-16T07:00:00Z' }))
    expect(status.status('b1').state).toBe('ready')
    expect(status.status('never-told')).toEqual({ state: 'unknown', detail: '', checkedAt: null })
  })

  it('follows the live channel, for saved printers and for printers it has not heard of yet', async () => {
    const { api, status } = await started({ statuses: [reading('k1', 'ready')] })
    api.emit('printer:status', reading('k1', 'cover-open', { detail: 'Cover open' }))
    api.emit('printer:status', reading('new-1', 'offline'))
    api.emit('printer:status', { state: 'offline' })
    expect(status.status('k1')).toEqual(reading('k1', 'cover-open', { detail: 'Cover open' }))
    // Not saved (yet): its state is kept for when it is, but no alert names it.
    expect(status.status('new-1').state).toBe('offline')
    expect(texts(status)).toEqual(['Kitchen printer: cover open'])
  })

  it('a live reading that came while the list was read is not overwritten by the older list', async () => {
    const api = fakeApi({ statuses: [reading('k1', 'offline'), reading('b1', 'paper-out')], held: true })
    const status = createPrinterStatus({ api, logger: quietLogger() })
    const loaded = status.start()
    api.emit('printer:status', reading('k1', 'ready'))
    api.release()
    await loaded
    expect(status.status('k1').state).toBe('ready')
    expect(status.status('b1').state).toBe('paper-out')
    expect(texts(status)).toEqual(['Bar: paper out'])
  })

  it('a list that cannot be read is logged and leaves the status untold until the live channel tells one', async () => {
    const { api, status, logger } = await started({ statuses: new Error('404 Not Found') })
    expect(status.state.known).toBe(false)
    expect(status.status('k1').state).toBe('unknown')
    expect(logger.errors).toHaveLength(1)
    api.emit('printer:status', reading('k1', 'ready'))
    expect(status.state.known).toBe(true)
    expect(status.status('k1').state).toBe('ready')
  })

  it('while the app is not set up: nothing asked, live readings ignored', async () => {
    let configured = false
    const { api, status } = await started({ statuses: [reading('k1', 'offline')] }, () => configured)
    api.emit('printer:status', reading('k1', 'offline'))
    expect(api.calls).toEqual([])
    expect(status.state.known).toBe(false)
    configured = true
    api.emit('printer:status', reading('k1', 'offline'))
    expect(texts(status)).toEqual(['Kitchen printer: offline'])
  })

  it('a sign-out forgets every reading and alert', async () => {
    const { api, status } = await started({ statuses: [reading('k1', 'paper-out')] })
    status.clear()
    expect(status.state.known).toBe(false)
    expect(status.status('k1').state).toBe('unknown')
    expect(status.alerts(SAVED)).toEqual([])
    api.emit('printer:status', reading('k1', 'offline'))
    expect(texts(status)).toEqual(['Kitchen printer: offline'])
  })
})

describe('printer alerts', () => {
  it.each([
    ['paper-out', ['Kitchen printer: paper out']],
    ['cover-open', ['Kitchen printer: cover open']],
    ['offline', ['Kitchen printer: offline']],
    ['paper-low', []],
    ['ready', []],
    ['error', []],
    ['unknown', []],
    ['on-fire', []],
  ])('%s on an active printer: %j', async (state, want) => {
    const { api, status } = await started({ statuses: [reading('k1', 'ready')] })
    api.emit('printer:status', reading('k1', state))
    expect(texts(status)).toEqual(want)
  })

  it('only for active saved printers; one that is switched on shows its alert', async () => {
    const { status } = await started({ statuses: [reading('off', 'offline'), reading('gone', 'offline')] })
    expect(status.alerts(SAVED)).toEqual([])
    const switchedOn = SAVED.map((p) => (p.printerId === 'off' ? { ...p, isActive: true } : p))
    expect(texts(status, switchedOn)).toEqual(['Spare: offline'])
  })

  // The kitchen printer's backup is the Bar; the Bar's is a printer that is not saved.
  const WITH_BACKUPS = [
    { ...SAVED[0], backupPrinterId: 'b1' },
    { ...SAVED[1], backupPrinterId: 'unsaved-7' },
    { ...SAVED[2], backupPrinterId: 'k1' },
  ]

  it.each([
    ['an active backup that can print is named', [reading('k1', 'paper-out'), reading('b1', 'ready')], WITH_BACKUPS, [['k1', 'b1', 'Kitchen printer: paper out - printing on Bar instead']]],
    ['a backup of unknown state is named', [reading('k1', 'cover-open')], WITH_BACKUPS, [['k1', 'b1', 'Kitchen printer: cover open - printing on Bar instead']]],
    ['a backup that needs someone itself is not', [reading('k1', 'offline'), reading('b1', 'paper-out')], WITH_BACKUPS, [['k1', '', 'Kitchen printer: offline'], ['b1', '', 'Bar: paper out']]],
    ['nor one switched off', [reading('k1', 'offline')], WITH_BACKUPS.map((p) => (p.printerId === 'b1' ? { ...p, isActive: false } : p)), [['k1', '', 'Kitchen printer: offline']]],
    ['nor one without a configuration', [reading('b1', 'offline')], WITH_BACKUPS, [['b1', '', 'Bar: offline']]],
    ['nor the printer itself', [reading('k1', 'offline')], [{ ...SAVED[0], backupPrinterId: 'k1' }], [['k1', '', 'Kitchen printer: offline']]],
  ])('the backup from the configuration: %s', async (_, statuses, saved, want) => {
    const { status } = await started({ statuses })
    expect(status.alerts(saved).map((a) => [a.printerId, a.backup, a.text])).toEqual(want)
  })

  it('a page that opens later tells the same as one that saw the printer fail: the state decides', async () => {
    const { api, status } = await started({ statuses: [reading('k1', 'ready'), reading('b1', 'ready')] })
    api.emit('printer:status', reading('k1', 'paper-out'))
    api.emit('order:processed', { orderId: 'o1', failedPrinters: [], rerouted: [{ printerId: 'k1', purpose: 'staff', via: 'b1' }] })
    const seen = status.alerts(WITH_BACKUPS)
    const later = await started({ statuses: [reading('k1', 'paper-out'), reading('b1', 'ready')] })
    expect(later.status.alerts(WITH_BACKUPS)).toEqual(seen)
    expect(seen.map((a) => a.text)).toEqual(['Kitchen printer: paper out - printing on Bar instead'])
  })

  it.each([
    ['ready', []],
    ['paper-low', []],
    ['error', ['Kitchen printer: cover open']],
    ['unknown', ['Kitchen printer: cover open']],
    ['offline', ['Kitchen printer: offline']],
  ])('the printer goes %s: %j', async (state, want) => {
    const { api, status } = await started({ statuses: [reading('k1', 'cover-open')] })
    api.emit('printer:status', reading('k1', state))
    expect(texts(status)).toEqual(want)
  })

  it('a closed alert comes back with the printer next alert state, the others stay', async () => {
    const { api, status } = await started({ statuses: [reading('k1', 'paper-out'), reading('b1', 'offline')] })
    status.close('k1')
    expect(texts(status)).toEqual(['Bar: offline'])
    api.emit('printer:status', reading('k1', 'cover-open'))
    expect(texts(status)).toEqual(['Bar: offline', 'Kitchen printer: cover open'])
  })
})

describe('status texts and readings', () => {
  it.each([
    ['Kitchen printer', 'paper-out', '', 'Kitchen printer: paper out'],
    ['Kitchen printer', 'cover-open', '', 'Kitchen printer: cover open'],
    ['Kitchen printer', 'offline', '', 'Kitchen printer: offline'],
    ['Kitchen printer', 'paper-out', 'Bar', 'Kitchen printer: paper out - printing on Bar instead'],
  ])('%s %s, backup %j: %j', (name, state, backup, text) => {
    expect(printerAlertText(name, state, backup)).toBe(text)
  })

  it.each([
    ['ready', 'Ready', 'success'],
    ['paper-low', 'Paper low', 'warn'],
    ['paper-out', 'Paper out', 'danger'],
    ['cover-open', 'Cover open', 'danger'],
    ['offline', 'Offline', 'danger'],
    ['error', 'Error', 'danger'],
    ['unknown', 'Unknown', 'secondary'],
    ['jammed', 'Unknown', 'secondary'],
    [undefined, 'Unknown', 'secondary'],
  ])('the badge of %j reads %j', (state, label, severity) => {
    expect(printerStateBadge(state)).toEqual({ label, severity })
  })

  it.each([
    [{ printerId: 'k1', state: 'offline', detail: 'No answer', checkedAt: '2026-12-16T07:00:00Z' }, reading('k1', 'offline', { detail: 'No answer', checkedAt: '2026-12-16T07:00:00Z' })],
    [{ printerId: 'k1', state: 'melting', detail: 7, checkedAt: '' }, reading('k1', 'unknown')],
    [{ printerId: 'k1' }, reading('k1', 'unknown')],
    [{ printerId: 42, state: 'ready' }, null],
    [null, null],
  ])('reading of %j', (entry, want) => {
    expect(statusReading(entry)).toEqual(want)
  })

  it.each([
    [reading('k1', 'paper-out', { detail: 'Roll empty', checkedAt: '2026-12-16T07:00:00Z' }), 'Roll empty, checked 2026-12-16T07:00:00.000Z'],
    [reading('k1', 'ready', { checkedAt: '2026-12-16T07:00:00Z' }), 'checked 2026-12-16T07:00:00.000Z'],
    [reading('k1', 'ready', { checkedAt: 'not a time' }), ''],
    [reading('k1', 'unknown'), ''],
  ])('tooltip of %j: %j', (r, tip) => {
    expect(statusTip(r, (d) => d.toISOString())).toBe(tip)
  })

})
