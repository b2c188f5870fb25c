import { describe, expect, it } from 'vitest'
import {
  backupChoices,
  charactersError,
  emailError,
  familyCanBeep,
  formFromRecord,
  defaultForm,
  passwordError,
  printerFormErrors,
  recordFromForm,
} from '../../src/composables/formRules.js'

const validForm = () => ({
  friendlyName: 'Kitchen',
  isActive: true,
  purposes: ['receipt'],
  kioskId: '',
  printSettings: { paperWidth: 80, fontSize: 10, alignment: 'left' },
})

describe('sign-in field rules', () => {
  it.each([
    ['', 'Email is required.'],
    ['owner', 'Please enter a valid email address.'],
    ['owner@example', 'Please enter a valid email address.'],
    ['owner@example.', 'Please enter a valid email address.'],
    ['owner@example.com', ''],
    ['a@b.c', ''],
  ])('email %j gives %j', (email, message) => {
    expect(emailError(email)).toBe(message)
  })

  it('requires a password', () => {
    expect(passwordError('')).toBe('Password is required.')
    expect(passwordError(' ')).toBe('')
  })
})

describe('printer form rules', () => {
  it.each([
    ['friendly name empty after trimming', { friendlyName: '   ' }, 'friendlyName', 'Friendly name is required'],
    ['friendly name of one character', { friendlyName: ' K ' }, 'friendlyName', 'Friendly name must be at least 2 characters'],
    ['friendly name of 51 characters', { friendlyName: 'x'.repeat(51) }, 'friendlyName', 'Friendly name must be less than 50 characters'],
    ['no purpose', { purposes: [] }, 'purposes', 'Please select at least one printer purpose'],
    ['unknown purpose', { purposes: ['receipt', 'bar'] }, 'purposes', 'Please select valid printer purposes'],
    ['kiosk without id', { purposes: ['kiosk'], kioskId: '  ' }, 'kioskId', 'Kiosk ID is required for kiosk printers'],
    ['kiosk id too short', { purposes: ['kiosk'], kioskId: 'k' }, 'kioskId', 'Kiosk ID must be at least 2 characters'],
    ['kiosk id too long', { purposes: ['kiosk'], kioskId: 'k'.repeat(51) }, 'kioskId', 'Kiosk ID must be less than 50 characters'],
    ['paper width 30', { printSettings: { paperWidth: 30 } }, 'paperWidth', 'Paper width must be between 40mm and 120mm'],
    ['paper width 121', { printSettings: { paperWidth: 121 } }, 'paperWidth', 'Paper width must be between 40mm and 120mm'],
    ['paper width 0', { printSettings: { paperWidth: 0 } }, 'paperWidth', 'Paper width must be between 40mm and 120mm'],
    ['paper width missing', { printSettings: { paperWidth: null } }, 'paperWidth', 'Paper width must be between 40mm and 120mm'],
  ])('%s', (_, change, field, message) => {
    const form = { ...validForm(), ...change }
    const errors = printerFormErrors(form)
    expect(errors[field]).toBe(message)
    expect(Object.keys(errors)).toEqual([field])
  })

  it.each([
    ['the defaults', {}],
    ['58 mm and 120 mm paper', { printSettings: { paperWidth: 58 } }],
    ['a kiosk printer with its id', { purposes: ['kiosk', 'staff'], kioskId: 'kiosk-001' }],
    ['a 50-character name', { friendlyName: 'x'.repeat(50) }],
    ['a kiosk id nobody asked for', { kioskId: '' }],
  ])('accepts %s', (_, change) => {
    expect(printerFormErrors({ ...validForm(), ...change })).toEqual({})
  })
})

describe('form and record', () => {
  it('fills missing or zero settings with 80 mm, 10 pt, left and keeps only known purposes', () => {
    const form = formFromRecord(
      { printerId: 'P1', friendlyName: '', isActive: true, purposes: ['bar'], printSettings: { paperWidth: 0 } },
      'Printer One',
    )
    expect(form).toEqual({
      friendlyName: 'Printer One',
      isActive: true,
      purposes: ['receipt'],
      kioskId: '',
      printSettings: { paperWidth: 80, fontSize: 10, alignment: 'left', characters: 'utf8', printerFamily: 'epson', beep: false, logo: false },
    })
  })

  it('reads the logo setting and saves it, with a stored logoDots, only when on or set', () => {
    const stored = { printerId: 'P1', friendlyName: 'Bar', isActive: true, purposes: ['receipt'] }
    const on = formFromRecord({ ...stored, printSettings: { paperWidth: 80, logo: true, logoDots: 512 } }, '')
    expect(on.printSettings).toMatchObject({ logo: true, logoDots: 512 })
    expect(recordFromForm('P1', on).printSettings).toEqual({ paperWidth: 80, fontSize: 10, alignment: 'left', logo: true, logoDots: 512 })
    const off = formFromRecord({ ...stored, printSettings: { paperWidth: 58, logo: 'yes', logoDots: -3 } }, '')
    expect(off.printSettings.logo).toBe(false)
    expect(recordFromForm('P1', off).printSettings).toEqual({ paperWidth: 58, fontSize: 10, alignment: 'left' })
  })

  it('reads the stored characters, family and beep, and saves them only when not the defaults', () => {
    const stored = { printerId: 'P1', friendlyName: 'Bar', isActive: true, purposes: ['staff'] }
    const set = formFromRecord(
      { ...stored, printSettings: { paperWidth: 58, characters: 'cp858', printerFamily: 'clone', beep: true } },
      '',
    )
    expect(set.printSettings).toMatchObject({ characters: 'cp858', printerFamily: 'clone', beep: true })
    expect(recordFromForm('P1', set).printSettings).toEqual({
      paperWidth: 58,
      fontSize: 10,
      alignment: 'left',
      characters: 'cp858',
      printerFamily: 'clone',
      beep: true,
    })
    // A printer saved without touching them keeps a record without the three keys.
    const plain = formFromRecord({ ...stored, printSettings: { paperWidth: 80 } }, '')
    expect(recordFromForm('P1', plain).printSettings).toEqual({ paperWidth: 80, fontSize: 10, alignment: 'left' })
  })

  it.each([
    ['utf8', 'epson', ''],
    ['cp858', 'star', ''],
    ['auto', 'clone', ''],
    [undefined, undefined, ''],
    ['iso8859-15', 'epson', ''],
    ['iso8859-15', 'star', 'ISO-8859-15 is only available on Epson printers'],
    ['iso8859-15', 'clone', 'ISO-8859-15 is only available on Epson printers'],
    ['latin1', 'epson', "Please choose the printer's characters"],
    ['cp858', 'bixolon', 'Please choose the printer family'],
  ])('characters %s on %s: %j', (characters, printerFamily, message) => {
    expect(charactersError(characters, printerFamily)).toBe(message)
  })

  it('offers the beep on every family but Star', () => {
    expect(['epson', 'star', 'clone'].map(familyCanBeep)).toEqual([true, false, true])
  })

  it('gives a never-saved printer its own name, its active flag and the defaults', () => {
    expect(defaultForm({ name: 'EPSON TM-T20', isActive: true })).toMatchObject({
      friendlyName: 'EPSON TM-T20',
      isActive: true,
      purposes: ['receipt'],
      printSettings: { paperWidth: 80, fontSize: 10, alignment: 'left' },
    })
  })

  it('saves a trimmed record and leaves out an empty or unchosen kiosk id', () => {
    const withKiosk = recordFromForm('P1', { ...validForm(), friendlyName: ' Bar ', purposes: ['kiosk'], kioskId: ' k-1 ' })
    expect(withKiosk).toEqual({
      printerId: 'P1',
      friendlyName: 'Bar',
      isActive: true,
      purposes: ['kiosk'],
      kioskId: 'k-1',
      printSettings: { paperWidth: 80, fontSize: 10, alignment: 'left' },
    })
    const noKiosk = recordFromForm('P1', { ...validForm(), kioskId: 'stale' })
    expect(noKiosk).not.toHaveProperty('kioskId')
  })
})

describe('backup printer', () => {
  const SAVED = [
    { printerId: 'P1', friendlyName: 'Kitchen' },
    { printerId: 'P2', friendlyName: 'Bar' },
    { printerId: 'P3', friendlyName: '  ' },
  ]
  const stored = {
    printerId: 'P1',
    friendlyName: 'Kitchen',
    isActive: true,
    purposes: ['staff'],
    printSettings: { paperWidth: 80, fontSize: 10, alignment: 'left' },
  }

  it('offers none and the other saved printers by name', () => {
    expect(backupChoices(SAVED, 'P1')).toEqual([
      { label: 'None', value: '' },
      { label: 'Bar', value: 'P2' },
      { label: 'P3', value: 'P3' },
    ])
  })

  it('keeps a stored backup that is no longer saved as a choice', () => {
    expect(backupChoices(SAVED, 'P1', 'gone-9').at(-1)).toEqual({ label: 'gone-9 (not saved)', value: 'gone-9' })
    expect(backupChoices(SAVED, 'P1', 'P2')).toHaveLength(3)
  })

  it.each([
    ['none chosen: no key at all', undefined, ''],
    ['none chosen after a backup was stored', 'P2', ''],
    ['the printer itself is no backup', undefined, 'P1'],
  ])('%s', (_, before, chosen) => {
    const record = before ? { ...stored, backupPrinterId: before } : stored
    const form = { ...formFromRecord(record, ''), backupPrinterId: chosen }
    const saved = recordFromForm('P1', form)
    expect(saved).not.toHaveProperty('backupPrinterId')
    expect(saved).toEqual(stored)
  })

  it('a chosen backup is saved with the record', () => {
    const form = { ...formFromRecord(stored, ''), backupPrinterId: 'P2' }
    expect(recordFromForm('P1', form)).toEqual({ ...stored, backupPrinterId: 'P2' })
  })

  it('a printer saved without touching its backup keeps its record as it was', () => {
    for (const record of [stored, { ...stored, backupPrinterId: 'P2' }]) {
      expect(JSON.stringify(recordFromForm('P1', formFromRecord(record, '')))).toBe(JSON.stringify(record))
    }
    expect(defaultForm({ name: 'X' })).not.toHaveProperty('backupPrinterId')
  })
})
