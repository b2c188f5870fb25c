import { describe, expect, it } from 'vitest'
import { dialogPrinterOfSaved, networkAddressOf } from '../../src/composables/printerDialog.js'

describe("the dialog's printer of a saved record", () => {
  const saved = (printerId) => ({ printerId, friendlyName: 'Bar', isActive: true })
  it.each([
    ['a network printer the scan did not find', 'network_192.168.1.40_9100', undefined, { name: 'Bar', type: 'thermal', connectionType: 'network' }],
    [
      'a printer the scan found',
      'network_192.168.1.40_9100',
      { id: 'network_192.168.1.40_9100', name: 'Network Printer (192.168.1.40)', type: 'network', connectionType: 'network' },
      { name: 'Network Printer (192.168.1.40)', type: 'network', connectionType: 'network' },
    ],
    ['a local printer the scan did not find', 'EPSON TM-T20III', undefined, { name: 'Bar', type: 'thermal', connectionType: 'usb' }],
  ])('%s', (_, id, found, want) => {
    expect(dialogPrinterOfSaved(saved(id), found)).toEqual({ id, friendlyName: 'Bar', isActive: true, ...want })
  })

  it.each([
    ['network_10.0.0.5_9100', { address: '10.0.0.5', port: 9100 }],
    ['network_fe80::1_9100', { address: 'fe80::1', port: 9100 }],
    ['network_10.0.0.5', null],
    ['Kitchen (network_10.0.0.5_9100)', null],
  ])('%s', (id, want) => expect(networkAddressOf(id)).toEqual(want))
})
