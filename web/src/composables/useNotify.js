// Passing messages ("toasts") with the house rules: the shell's last 5 s and are
// summarised by their kind; panels and dialogs give their own summary and last 3 s on
// success, 5 s otherwise. One message at a time: a new one takes the place of the one on
// screen, so a piece of work's result replaces its "working" message, and messages never
// pile up over the page.
import { shallowRef } from 'vue'

const SUMMARY = { success: 'Success', error: 'Error', info: 'Info', warn: 'Warning' }

/**
 * The message on screen, `current` ({id, severity, summary, detail} or null). Timers are
 * injected so the timing rules can be checked without waiting.
 */
export function createNotices({ setTimer = (fn, ms) => setTimeout(fn, ms), clearTimer = (t) => clearTimeout(t) } = {}) {
  const current = shallowRef(null)
  let timer = null
  let nextId = 1

  function close(id) {
    if (!current.value || (id !== undefined && current.value.id !== id)) return
    if (timer !== null) clearTimer(timer)
    timer = null
    current.value = null
  }

  return {
    current,
    /** Shows a message for `life` ms (0: until replaced or closed); returns its id. */
    show({ severity, summary, detail, life }) {
      close()
      const id = nextId++
      current.value = Object.freeze({ id, severity, summary, detail })
      if (life > 0) timer = setTimer(() => close(id), life)
      return id
    },
    /** Closes the message `id` if it is still on screen (any message without an id). */
    close,
  }
}

/** The page's messages, shown by the layout's and the welcome screen's message line. */
export const notices = createNotices()

/** The toasts of a screen over `store` (the page's by default). */
export function useNotify(store = notices) {
  const show = (severity, summary, detail, life) => store.show({ severity, summary, detail, life })
  return {
    /** A shell toast: "Success", "Error" or "Info", 5 seconds. */
    shell(severity, detail) {
      return show(severity, SUMMARY[severity] ?? 'Info', detail, 5000)
    },
    /** A panel or dialog toast with its own summary. */
    panel(severity, summary, detail) {
      return show(severity, summary, detail, severity === 'success' ? 3000 : 5000)
    },
    success(detail, summary = 'Success') {
      return show('success', summary, detail, 3000)
    },
    error(detail, summary = 'Error') {
      return show('error', summary, detail, 5000)
    },
    info(detail, summary = 'Info') {
      return show('info', summary, detail, 5000)
    },
    /**
     * The message of work under way: it stays until `work` ends, and a result told
     * meanwhile replaces it. Resolves with what `work` resolves with.
     */
    async during(detail, work, summary = 'Info') {
      const id = show('info', summary, detail, 0)
      try {
        return await work()
      } finally {
        store.close(id)
      }
    },
  }
}
