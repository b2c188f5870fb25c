import { describe, expect, it, vi } from 'vitest'
import { createPrinters } from '../../src/composables/usePrinters.js'

function fakeApi(lists) {
  const calls = []
  let reply = 0
  return {
    calls,
    config: {
      loadPrinters: async () => {
        const next = lists[Math.min(reply++, lists.length - 1)]
        if (next instanceof Error) throw next
        return next
      },
      updatePrinterStatus: async (record, isActive) => calls.push(['update', record.printerId, isActive]),
      removePrinter: async (id) => calls.push(['remove', id]),
    },
  }
}

const KITCHEN = { printerId: 'k1', friendlyName: 'Kitchen', isActive: true, purposes: ['staff'] }
const BAR = { printerId: 'b1', friendlyName: ' Bar ', isActive: false, purposes: ['receipt'] }

describe('the saved printers', () => {
  it('names, active count, and a printer added later is told (not those of the first load)', async () => {
    const onAdded = vi.fn()
    const printers = createPrinters({ api: fakeApi([[KITCHEN], [KITCHEN, BAR]]), onAdded })
    await printers.load()
    expect(onAdded).not.toHaveBeenCalled()
    expect(printers.activeCount.value).toBe(1)
    await printers.load()
    expect(onAdded).toHaveBeenCalledWith(['b1'])
    expect(printers.name('b1')).toBe('Bar')
    expect(printers.name('gone')).toBe('gone')
  })

  it('a failed reload rejects and keeps the list; switching and deleting change the one list', async () => {
    const api = fakeApi([[KITCHEN, BAR], new Error('down')])
    const printers = createPrinters({ api })
    await printers.load()
    await expect(printers.load()).rejects.toThrow('down')
    expect(printers.state.list.map((p) => p.printerId)).toEqual(['k1', 'b1'])
    expect(printers.state.loading).toBe(false)
    await printers.setActive(BAR, true)
    expect(printers.get('b1')).toEqual({ ...BAR, isActive: true })
    expect(printers.activeCount.value).toBe(2)
    await printers.remove('k1')
    expect(printers.state.list.map((p) => p.printerId)).toEqual(['b1'])
    expect(api.calls).toEqual([['update', 'b1', true], ['remove', 'k1']])
    printers.clear()
    expect(printers.state.list).toEqual([])
  })
})

describe('reads of the saved printers', () => {
  it('a load asked while one is under way shares it; the next one asks again', async () => {
    const api = fakeApi([[KITCHEN], [KITCHEN, BAR]])
    let asked = 0
    const load = api.config.loadPrinters
    api.config.loadPrinters = () => (asked++, load())
    const printers = createPrinters({ api })
    const [a, b] = await Promise.all([printers.load(), printers.load()])
    expect(asked).toBe(1)
    expect(a).toBe(b)
    await printers.load()
    expect(asked).toBe(2)
    expect(printers.state.list.map((p) => p.printerId)).toEqual(['k1', 'b1'])
  })
})
