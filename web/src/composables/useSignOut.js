// Sign-out with a full reset, shared by the header and the Configuration tab. Only the
// removal of the credentials can fail the sequence; every other step is logged.

/** Resolves true when done; rejects with the credentials removal's error. */
export async function signOutAndReset(api, logger = console) {
  try {
    const printers = (await api.config.loadPrinters()) ?? []
    for (const record of printers) {
      try {
        await api.config.removePrinter(record.printerId)
      } catch (e) {
        logger.error('Failed to remove printer configuration', record.printerId, e)
      }
    }
  } catch (e) {
    logger.error('Failed to load printer configurations for the reset', e)
  }
  await api.config.removeApiKey()
  const steps = [
    ['save default settings', () => api.config.saveAppSettings({ autoStart: false, minimizeToTray: true })],
    ['disconnect the order stream', () => api.sse.disconnect()],
    ['clear the order queue', () => api.order.clearQueue()],
  ]
  for (const [what, step] of steps) {
    try {
      await step()
    } catch (e) {
      logger.error(`Reset: failed to ${what}`, e)
    }
  }
  return true
}
