// Passing messages ("toasts") with the house rules: the shell's last 5 s and are
// summarised by their kind; panels and dialogs give their own summary and last 3 s on
// success, 5 s otherwise. One message at a time, so messages never pile up over the page:
// a new one follows the one on screen, and a piece of work's result replaces its
// "working" message at once.
import { shallowRef } from 'vue'

const SUMMARY = { success: 'Success', error: 'Error', info: 'Info', warn: 'Warning' }

/** How long a message stays at least before the next one takes its place. */
export const MIN_SHOWN_MS = 2000

/**
 * The message on screen, `current` ({id, severity, summary, detail} or null). One at a
 * time: a message that comes while another is shown follows it once that one has been
 * up for MIN_SHOWN_MS (at once when it told of work that has ended). Timers and the clock
 * are injected so the timing rules can be checked without waiting.
 */
export function createNotices({
  setTimer = (fn, ms) => setTimeout(fn, ms),
  clearTimer = (t) => clearTimeout(t),
  now = () => Date.now(),
} = {}) {
  const current = shallowRef(null)
  const waiting = []
  let lifeTimer = null
  let handover = null
  let shownAt = 0
  let nextId = 1

  function stop(timer) {
    if (timer !== null) clearTimer(timer)
    return null
  }

  function display(entry) {
    lifeTimer = stop(lifeTimer)
    handover = stop(handover)
    const { life, ...shown } = entry
    current.value = Object.freeze(shown)
    shownAt = now()
    if (life > 0) lifeTimer = setTimer(() => close(entry.id), life)
    if (waiting.length) armHandover()
  }

  function advance() {
    if (waiting.length) display(waiting.shift())
    else {
      lifeTimer = stop(lifeTimer)
      handover = stop(handover)
      current.value = null
    }
  }

  function armHandover() {
    if (handover !== null) return
    handover = setTimer(() => {
      handover = null
      advance()
    }, Math.max(0, shownAt + MIN_SHOWN_MS - now()))
  }

  /** Closes the message `id` (on screen or waiting); without an id, the one on screen. */
  function close(id) {
    if (id === undefined || current.value?.id === id) {
      if (current.value) advance()
      return
    }
    const i = waiting.findIndex((e) => e.id === id)
    if (i >= 0) waiting.splice(i, 1)
  }

  return {
    current,
    /**
     * Shows a message for `life` ms (0: until closed); `during` marks the message of work
     * under way, which the next message replaces at once. Returns its id.
     */
    show({ severity, summary, detail, life, during = false }) {
      const entry = { id: nextId++, severity, summary, detail, life, during }
      if (!current.value || current.value.during) display(entry)
      else {
        waiting.push(entry)
        armHandover()
      }
      return entry.id
    },
    close,
  }
}

/** The page's messages, shown by the layout's and the welcome screen's message line. */
export const notices = createNotices()

/** The toasts of a screen over `store` (the page's by default). */
export function useNotify(store = notices) {
  const show = (severity, summary, detail, life, during = false) => store.show({ severity, summary, detail, life, during })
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
      const id = show('info', summary, detail, 0, true)
      try {
        return await work()
      } finally {
        store.close(id)
      }
    },
  }
}
