// Dialogs, panels and the confirmation are created on their first opening: their code
// comes then, not with the first screen, and once created they stay (their state and
// closing animation stay intact).
import { ref, watch } from 'vue'

/** A flag that turns true the first time `visible` (a ref or getter) is true, and stays. */
export function useLazyMount(visible) {
  const used = ref(false)
  watch(
    visible,
    (open) => {
      if (open) used.value = true
    },
    { flush: 'sync', immediate: true },
  )
  return used
}
