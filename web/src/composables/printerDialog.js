// The printer the configuration dialog opens for ({id, name, friendlyName, type,
// isActive, connectionType}), from a discovered printer or a saved one.

/** "network_<address>_<port>": the address and port of a network printer's id, or null. */
export function networkAddressOf(printerId) {
  const m = /^network_(.+)_(\d+)$/.exec(typeof printerId === 'string' ? printerId : '')
  return m ? { address: m[1], port: Number(m[2]) } : null
}

/** The dialog's printer for a discovered printer. */
export function dialogPrinterOfDiscovered(printer) {
  return {
    id: printer.id,
    name: printer.name,
    friendlyName: printer.friendlyName,
    type: printer.type,
    isActive: printer.isActive === true,
    connectionType: printer.connectionType,
  }
}

/**
 * The dialog's printer for the saved record `row`, with what the last scan found of it
 * (`found`, may be missing). A network printer the scan did not find still says so: its
 * id names its connection; only a printer known neither way is taken for a USB one.
 */
export function dialogPrinterOfSaved(row, found) {
  const network = networkAddressOf(row.printerId)
  return {
    id: row.printerId,
    name: found?.name || row.friendlyName,
    friendlyName: row.friendlyName,
    type: found?.type || 'thermal',
    isActive: row.isActive === true,
    connectionType: found?.connectionType || (network ? 'network' : 'usb'),
  }
}
