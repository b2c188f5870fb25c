import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { MIN_SHOWN_MS, createNotices, useNotify } from '../../src/composables/useNotify.js'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

function makeStore() {
  const store = createNotices({ now: () => Date.now() })
  const shown = () => store.current.value && `${store.current.value.summary}: ${store.current.value.detail}`
  return { store, notify: useNotify(store), shown }
}

describe('passing messages', () => {
  it('one at a time: the next follows once the first has been up long enough, each its own life', async () => {
    const { notify, shown } = makeStore()
    notify.success('Saved')
    notify.error('Printer refused')
    expect(shown()).toBe('Success: Saved')
    await vi.advanceTimersByTimeAsync(MIN_SHOWN_MS - 1)
    expect(shown()).toBe('Success: Saved')
    await vi.advanceTimersByTimeAsync(1)
    expect(shown()).toBe('Error: Printer refused')
    await vi.advanceTimersByTimeAsync(5000 - 1)
    expect(shown()).toBe('Error: Printer refused')
    await vi.advanceTimersByTimeAsync(1)
    expect(shown()).toBe(null)
  })

  it('a message alone goes at the end of its life; closing it shows the next at once', async () => {
    const { store, notify, shown } = makeStore()
    notify.panel('success', 'Login Successful', 'App has been configured successfully.')
    await vi.advanceTimersByTimeAsync(3000)
    expect(shown()).toBe(null)
    notify.shell('info', 'You have been logged out. Please log in again to continue.')
    const waiting = notify.shell('error', 'Failed to load printer list')
    const later = notify.info('third')
    store.close(later)
    store.close()
    expect(shown()).toBe('Error: Failed to load printer list')
    store.close(waiting)
    expect(shown()).toBe(null)
  })

  it('work under way: its message stays until the work ends, and its result replaces it at once', async () => {
    const { notify, shown } = makeStore()
    let finish
    const scan = notify.during('Scanning for all printers (local + network)...', () => new Promise((r) => (finish = r)))
    await vi.advanceTimersByTimeAsync(60000)
    expect(shown()).toBe('Info: Scanning for all printers (local + network)...')
    finish(['p1'])
    expect(await scan).toEqual(['p1'])
    expect(shown()).toBe(null)
    const refresh = notify.during('Refreshing printer list...', () => Promise.reject(new Error('down')))
    await expect(refresh).rejects.toThrow('down')
    notify.error('Failed to refresh printer list. Please try again.')
    expect(shown()).toBe('Error: Failed to refresh printer list. Please try again.')
  })
})
