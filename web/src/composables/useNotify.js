// Toasts with the house rules: the shell's last 5 s and are summarised by their kind;
// panels and dialogs give their own summary and last 3 s on success, 5 s otherwise.
import { useToast } from 'primevue/usetoast'

const SUMMARY = { success: 'Success', error: 'Error', info: 'Info', warn: 'Warning' }

export function useNotify() {
  const toast = useToast()
  return {
    /** A shell toast: "Success", "Error" or "Info", 5 seconds. */
    shell(severity, detail) {
      toast.add({ severity, summary: SUMMARY[severity] ?? 'Info', detail, life: 5000 })
    },
    /** A panel or dialog toast with its own summary. */
    panel(severity, summary, detail) {
      toast.add({ severity, summary, detail, life: severity === 'success' ? 3000 : 5000 })
    },
    success(detail, summary = 'Success') {
      toast.add({ severity: 'success', summary, detail, life: 3000 })
    },
    error(detail, summary = 'Error') {
      toast.add({ severity: 'error', summary, detail, life: 5000 })
    },
    info(detail, summary = 'Info') {
      toast.add({ severity: 'info', summary, detail, life: 5000 })
    },
  }
}
