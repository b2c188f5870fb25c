// Field rules of the sign-in and printer configuration forms. Each returns the message
// to show, or '' when the value is fine.

export function emailError(value) {
  const v = value ?? ''
  if (!v) return 'Email is required.'
  if (!/\S+@\S+\.\S/.test(v)) return 'Please enter a valid email address.'
  return ''
}

export function passwordError(value) {
  return value ? '' : 'Password is required.'
}

export const PURPOSES = [
  { value: 'receipt', label: 'Receipt Printer', help: 'Customer receipts with full details and prices' },
  { value: 'staff', label: 'Staff/Kitchen Printer', help: 'Simple order tickets with items and quantities' },
  { value: 'kiosk', label: 'Kiosk Printer', help: 'Prints order summary for clients on their order receipt' },
]
const PURPOSE_VALUES = PURPOSES.map((p) => p.value)

export const FONT_SIZES = [
  { label: 'Small (8pt)', value: 8 },
  { label: 'Normal (10pt)', value: 10 },
  { label: 'Medium (12pt)', value: 12 },
  { label: 'Large (14pt)', value: 14 },
]

export const ALIGNMENTS = [
  { label: 'Left', value: 'left' },
  { label: 'Center', value: 'center' },
  { label: 'Right', value: 'right' },
]

export const NAME_MAX = 50

// The printer's characters, named by what each covers; the value is what the agent stores.
export const CHARACTER_SETS = [
  { label: 'Printer decides (UTF-8)', value: 'utf8' },
  { label: 'Western Europe with € (CP858)', value: 'cp858' },
  { label: 'Windows Western (CP1252)', value: 'cp1252' },
  { label: 'Nordic (CP865)', value: 'cp865' },
  { label: 'Central Europe (CP852)', value: 'cp852' },
  { label: 'US (CP437)', value: 'cp437' },
  { label: 'Western Europe without € (CP850)', value: 'cp850' },
  { label: 'Western Europe with € (ISO-8859-15, Epson only)', value: 'iso8859-15' },
  { label: 'Automatic', value: 'auto' },
  { label: 'ASCII only', value: 'ascii' },
]

export const PRINTER_FAMILIES = [
  { label: 'Epson', value: 'epson' },
  { label: 'Star (ESC/POS emulation)', value: 'star' },
  { label: 'Xprinter/Zjiang-type clone', value: 'clone' },
]

/** Whether a printer of `family` can sound its buzzer after kitchen tickets. */
export function familyCanBeep(family) {
  return family !== 'star'
}

/** Unset characters and family are the defaults: UTF-8 and Epson. */
export function charactersError(characters, family) {
  const c = characters || 'utf8'
  const f = family || 'epson'
  if (!CHARACTER_SETS.some((s) => s.value === c)) return 'Please choose the printer\'s characters'
  if (!PRINTER_FAMILIES.some((s) => s.value === f)) return 'Please choose the printer family'
  if (c === 'iso8859-15' && f !== 'epson') return 'ISO-8859-15 is only available on Epson printers'
  return ''
}

export function friendlyNameError(value) {
  const v = (value ?? '').trim()
  if (!v) return 'Friendly name is required'
  if (v.length < 2) return 'Friendly name must be at least 2 characters'
  if (v.length > NAME_MAX) return 'Friendly name must be less than 50 characters'
  return ''
}

export function purposesError(purposes) {
  if (!Array.isArray(purposes) || purposes.length === 0) return 'Please select at least one printer purpose'
  if (purposes.some((p) => !PURPOSE_VALUES.includes(p))) return 'Please select valid printer purposes'
  return ''
}

export function kioskIdError(value, purposes) {
  if (!Array.isArray(purposes) || !purposes.includes('kiosk')) return ''
  const v = (value ?? '').trim()
  if (!v) return 'Kiosk ID is required for kiosk printers'
  if (v.length < 2) return 'Kiosk ID must be at least 2 characters'
  if (v.length > NAME_MAX) return 'Kiosk ID must be less than 50 characters'
  return ''
}

export function paperWidthError(value) {
  const n = typeof value === 'number' ? value : Number(value)
  if (value === null || value === undefined || value === '' || !Number.isFinite(n) || n === 0 || n < 40 || n > 120) {
    return 'Paper width must be between 40mm and 120mm'
  }
  return ''
}

/** Every rule of the configuration form: {field: message} for the fields in error. */
export function printerFormErrors(form) {
  const errors = {}
  const checks = {
    friendlyName: friendlyNameError(form.friendlyName),
    purposes: purposesError(form.purposes),
    kioskId: kioskIdError(form.kioskId, form.purposes),
    paperWidth: paperWidthError(form.printSettings?.paperWidth),
    characters: charactersError(form.printSettings?.characters, form.printSettings?.printerFamily),
  }
  for (const [field, message] of Object.entries(checks)) if (message) errors[field] = message
  return errors
}

/**
 * The form of a stored record (missing or zero settings take their defaults). A record
 * with a backup printer gives the form its `backupPrinterId`; without, the form has none.
 */
export function formFromRecord(record, fallbackName) {
  const purposes = (record.purposes ?? []).filter((p) => PURPOSE_VALUES.includes(p))
  const s = record.printSettings ?? {}
  const backup = typeof record.backupPrinterId === 'string' && record.backupPrinterId ? { backupPrinterId: record.backupPrinterId } : {}
  return {
    friendlyName: record.friendlyName || fallbackName || '',
    isActive: record.isActive === true,
    purposes: purposes.length ? purposes : ['receipt'],
    kioskId: record.kioskId ?? '',
    ...backup,
    printSettings: {
      paperWidth: s.paperWidth || 80,
      fontSize: s.fontSize || 10,
      alignment: s.alignment || 'left',
      characters: s.characters || 'utf8',
      printerFamily: s.printerFamily || 'epson',
      beep: s.beep === true,
      logo: s.logo === true,
      ...(Number.isInteger(s.logoDots) && s.logoDots > 0 && { logoDots: s.logoDots }),
    },
  }
}

/** The form for a printer that was never saved. */
export function defaultForm(printer) {
  return {
    friendlyName: printer?.friendlyName || printer?.name || '',
    isActive: printer?.isActive === true,
    purposes: ['receipt'],
    kioskId: '',
    printSettings: { paperWidth: 80, fontSize: 10, alignment: 'left', characters: 'utf8', printerFamily: 'epson', beep: false, logo: false },
  }
}

/**
 * The choices of the backup printer of `printerId`: none, then the other saved printers by
 * name. A stored backup that is no longer saved stays a choice, named by its id, so that
 * opening and saving the dialog does not change it behind the user's back.
 */
export function backupChoices(saved, printerId, current = '') {
  const others = (Array.isArray(saved) ? saved : []).filter(
    (p) => p && typeof p.printerId === 'string' && p.printerId && p.printerId !== printerId,
  )
  const choices = [{ label: 'None', value: '' }]
  for (const p of others) choices.push({ label: (p.friendlyName ?? '').trim() || p.printerId, value: p.printerId })
  if (current && current !== printerId && !others.some((p) => p.printerId === current)) {
    choices.push({ label: `${current} (not saved)`, value: current })
  }
  return choices
}

/** The record a valid form saves; an empty kiosk id is left out, and so are the
 * characters, family, beep and logo while they are the defaults (a stored `logoDots` is
 * kept as it was), and the backup printer while
 * there is none, so that a printer saved without changing them keeps its stored record
 * as it was. */
export function recordFromForm(printerId, form) {
  const record = {
    printerId,
    friendlyName: form.friendlyName.trim(),
    isActive: form.isActive === true,
    purposes: [...form.purposes],
    printSettings: {
      paperWidth: Number(form.printSettings.paperWidth),
      fontSize: Number(form.printSettings.fontSize),
      alignment: form.printSettings.alignment,
    },
  }
  const { characters, printerFamily, beep, logo, logoDots } = form.printSettings
  if (characters && characters !== 'utf8') record.printSettings.characters = characters
  if (printerFamily && printerFamily !== 'epson') record.printSettings.printerFamily = printerFamily
  if (beep === true) record.printSettings.beep = true
  if (logo === true) record.printSettings.logo = true
  if (Number.isInteger(logoDots) && logoDots > 0) record.printSettings.logoDots = logoDots
  const kioskId = (form.kioskId ?? '').trim()
  if (kioskId && form.purposes.includes('kiosk')) record.kioskId = kioskId
  const backup = form.backupPrinterId ?? ''
  if (backup && backup !== printerId) record.backupPrinterId = backup
  return record
}

/** The record "Add Printer" saves for a printer that has no configuration yet. */
export function newPrinterRecord(printerId, name) {
  return {
    printerId,
    friendlyName: name,
    isActive: true,
    purposes: ['receipt'],
    printSettings: { paperWidth: 80, fontSize: 12, alignment: 'left' },
  }
}
