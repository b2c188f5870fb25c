// The icons the app draws, as CSS classes made at build time from the Material Design
// Icons paths: `<i class="ico ico-print">` or a component's `icon="ico ico-print"`. Only
// the icons named here reach the page, each as a small inline SVG used as a mask, so an
// icon takes the colour and size of the text around it.
import * as mdi from '@mdi/js'

/** class suffix -> the Material Design Icons export it draws. */
export const ICONS = {
  'arrow-right': 'mdiArrowRight',
  bars: 'mdiMenu',
  check: 'mdiCheck',
  'check-circle': 'mdiCheckCircleOutline',
  cog: 'mdiCogOutline',
  'exclamation-circle': 'mdiAlertCircleOutline',
  'exclamation-triangle': 'mdiAlertOutline',
  inbox: 'mdiInboxArrowDownOutline',
  'info-circle': 'mdiInformationOutline',
  language: 'mdiTranslate',
  list: 'mdiFormatListBulleted',
  lock: 'mdiLockOutline',
  pencil: 'mdiPencilOutline',
  plus: 'mdiPlus',
  'power-off': 'mdiPower',
  print: 'mdiPrinterOutline',
  'question-circle': 'mdiHelpCircleOutline',
  refresh: 'mdiRefresh',
  replay: 'mdiReplay',
  search: 'mdiMagnify',
  shield: 'mdiShieldCheckOutline',
  'sign-in': 'mdiLogin',
  'sign-out': 'mdiLogout',
  spinner: 'mdiLoading',
  times: 'mdiClose',
  'times-circle': 'mdiCloseCircleOutline',
  trash: 'mdiTrashCanOutline',
  upload: 'mdiUpload',
}

const svgUrl = (path) =>
  `url("data:image/svg+xml,${encodeURIComponent(`<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path d='${path}'/></svg>`)}")`

/** The style sheet of the icons: one class per icon and the shared `ico` rules. */
export function iconCss(icons = ICONS) {
  const rules = [
    '.ico{display:inline-block;flex:none;width:1.15em;height:1.15em;vertical-align:-0.2em;background-color:currentColor;' +
      '-webkit-mask:var(--ico) center/contain no-repeat;mask:var(--ico) center/contain no-repeat}',
    '.ico-spin{animation:ico-spin 1s linear infinite}',
    '@keyframes ico-spin{to{transform:rotate(360deg)}}',
  ]
  for (const [name, exported] of Object.entries(icons)) {
    const path = mdi[exported]
    if (!path) throw new Error(`no icon ${exported} for ico-${name}`)
    rules.push(`.ico-${name}{--ico:${svgUrl(path)}}`)
  }
  return rules.join('\n')
}

/** The Vite plugin behind `import 'virtual:icons.css'`. */
export function iconsPlugin() {
  const id = 'virtual:icons.css'
  // The ".css" ending makes Vite treat the module as a style sheet.
  const resolved = '\0virtual-icons.css'
  return {
    name: 'brivex-icons',
    resolveId: (source) => (source === id ? resolved : null),
    load: (source) => (source === resolved ? iconCss() : null),
  }
}
