// End-to-end tests of the management UI in headless Chromium, against the agent
// executable and the fake platform on loopback. Run by CTest (test "ui_browser"):
//
//   node tests/browser/run.mjs --agent PATH --platform PATH --platform-port N --artifacts DIR
//
// Exit status 0 when every scenario passed, 1 on a failure, 77 when Chromium is not
// installed and CI is not set (with CI set a missing Chromium is a failure).
import assert from 'node:assert/strict'
import { existsSync, mkdirSync } from 'node:fs'
import path from 'node:path'
import { parseArgs } from 'node:util'
import { chromium } from 'playwright-core'
import { PRINTER_STATES } from '../../src/composables/printerStatus.js'
import { JOURNAL_ALERT_TEXT } from '../../src/composables/useOrderAlerts.js'
import { AgentProcess, CHROMIUM, FakePlatformProcess, PrinterListener, SERVED_UI_FLAGS, launchChromium, serveUiFrom } from './harness.mjs'

const { values: opts } = parseArgs({
  options: {
    agent: { type: 'string' },
    platform: { type: 'string' },
    'platform-port': { type: 'string' },
    artifacts: { type: 'string', default: 'ui-artifacts' },
    only: { type: 'string' },
    // Serve the UI from this folder (a `vite build`) instead of the agent's embedded one.
    dist: { type: 'string' },
  },
})
for (const required of ['agent', 'platform', 'platform-port']) {
  if (!opts[required]) {
    console.error(`missing --${required}`)
    process.exit(2)
  }
}
if (!existsSync(CHROMIUM)) {
  const ci = !!process.env.CI
  console.error(`${CHROMIUM} is not installed (apt-get install chromium, or scripts/setup.sh)${ci ? '' : ': skipped'}`)
  process.exit(ci ? 1 : 77)
}
mkdirSync(opts.artifacts, { recursive: true })
const platformPort = Number(opts['platform-port'])
const agentEnv = {
  BRIVEX_SCAN_SUBNET: '127.0.0',
  // No spooler in these tests: the local half of a scan finds nothing, quickly.
  CUPS_SERVER: '/nonexistent/brivex-ui-test/cups.sock',
}

// ---- page helpers ---------------------------------------------------------------------

const TIMEOUT = 15000

async function shot(page, name) {
  const file = path.join(opts.artifacts, `${name}.png`)
  await page.screenshot({ path: file, fullPage: true })
  console.log(`  screenshot ${file}`)
}

function toast(page, text) {
  return page.locator('.notice', { hasText: text }).first()
}

async function seeToast(page, text) {
  await toast(page, text).waitFor({ state: 'visible', timeout: TIMEOUT })
}

async function closeToasts(page) {
  // Messages go by themselves; closing them (and those waiting behind them) keeps the
  // next assertion unambiguous. A printer's alert stays: it lasts as long as the printer
  // needs someone.
  const open = page.locator('.notice:not(.printer-alert) .notice-close')
  for (let i = 0; i < 20 && (await open.count()) > 0; i++) await open.first().click().catch(() => {})
}

/**
 * The controls in sight that something else covers (a message over a button, say): each
 * button, link, field and tab whose middle is in the viewport, below the sticky top, and
 * not the element found there. Returns their labels.
 */
function coveredControls(page) {
  return page.evaluate(() => {
    const top = document.querySelector('.app-top')?.getBoundingClientRect().bottom ?? 0
    const covered = []
    for (const el of document.querySelectorAll('button, a[href], input, [role="tab"], [role="combobox"]')) {
      const r = el.getBoundingClientRect()
      if (!r.width || !r.height || getComputedStyle(el).visibility === 'hidden') continue
      const x = r.left + r.width / 2
      const y = r.top + r.height / 2
      if (y <= top || y >= window.innerHeight || x <= 0 || x >= window.innerWidth) continue
      const hit = document.elementFromPoint(x, y)
      if (hit && hit !== el && !el.contains(hit)) covered.push(el.getAttribute('aria-label') || el.textContent.trim() || el.tagName)
    }
    return covered
  })
}

async function headerStatus(page, status) {
  await page.locator(`.header-status[data-status="${status}"]`).waitFor({ timeout: 20000 })
}

/** Records every request the page makes to the agent: "METHOD /path". */
function recordRequests(page) {
  const seen = []
  page.on('request', (r) => {
    const u = new URL(r.url())
    seen.push(`${r.method()} ${u.pathname}`)
  })
  return seen
}

/** Records every live-channel message the page receives. */
function recordLiveMessages(page) {
  const messages = []
  page.on('websocket', (ws) => {
    ws.on('framereceived', (f) => {
      try {
        messages.push(JSON.parse(f.payload))
      } catch {
        /* not JSON: not ours to judge here */
      }
    })
  })
  return messages
}

async function until(condition, what, timeoutMs = TIMEOUT) {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    const value = await condition()
    if (value) return value
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 50))
  }
}

// ---- scenarios -----------------------------------------------------------------------

/**
 * The working day of one restaurant: sign in (the business has no key yet), watch the
 * stream, find, add, configure, test and switch a printer, print an order, then delete
 * and sign out.
 */
async function restaurantDay(browser, platform, agent, printer) {
  const page = await browser.context.newPage()
  const requests = recordRequests(page)
  const live = recordLiveMessages(page)
  const consoleLines = []
  page.on('console', (m) => consoleLines.push(m.text()))

  // The update server is not part of these tests: its answer comes from here.
  await page.route('**/api/update/check', (route) =>
    route.fulfill({
      json: { currentVersion: '2.2.7', latestVersion: '2.3.0', updateAvailable: true, downloadUrl: 'http://127.0.0.1:9/brivex-2.3.0.exe' },
    }),
  )

  console.log('- fresh agent shows the welcome screen and asks for no printer')
  await page.goto(agent.url)
  assert.equal(await page.title(), 'Brivex Printer Manager')
  await page.getByText('Welcome!', { exact: true }).waitFor({ timeout: TIMEOUT })
  await page.getByText('Please log in to configure your printer setup and start receiving orders automatically.').waitFor()
  await shot(page, 'welcome')
  assert.deepEqual(
    requests.filter((r) => r.includes('/api/printer') || r.includes('/api/config/printers')),
    [],
    'a fresh agent must not be asked for printers',
  )

  console.log('- sign-in dialog: focus, field rules, keyboard')
  await page.getByRole('button', { name: 'Get Started - Login' }).click()
  const dialog = page.locator('.login-dialog')
  await dialog.getByText('Welcome Back!').waitFor()
  await until(() => page.evaluate(() => document.activeElement?.id === 'login-email'), 'focus in the email field')
  const signIn = dialog.getByRole('button', { name: 'Sign In' })
  assert.equal(await signIn.isDisabled(), true)
  await page.locator('#login-email').fill('owner@example')
  await page.locator('#login-password').focus()
  await dialog.getByText('Please enter a valid email address.').waitFor()
  await page.locator('#login-password').fill('secret')
  assert.equal(await signIn.isDisabled(), true, 'Sign In stays disabled while a field has an error')
  await shot(page, 'sign-in')
  // Escape cancels and a new opening starts empty.
  await page.keyboard.press('Escape')
  await dialog.waitFor({ state: 'hidden' })
  await page.getByRole('button', { name: 'Get Started - Login' }).click()
  await dialog.getByText('Welcome Back!').waitFor()
  await until(() => page.evaluate(() => document.activeElement?.id === 'login-email'), 'focus in the email field')
  assert.equal(await page.locator('#login-email').inputValue(), '')
  assert.equal(await page.locator('#login-password').inputValue(), '')
  assert.equal(await dialog.getByText('Please enter a valid email address.').count(), 0)

  console.log('- sign-in where the key lookup answers 400: key created and stored, stream connected')
  await page.evaluate(() => {
    // Every value the header indicator takes, from the moment it appears.
    window.__statusLog = []
    const note = () => {
      const s = document.querySelector('.header-status')?.dataset.status
      if (s && window.__statusLog.at(-1) !== s) window.__statusLog.push(s)
    }
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true })
  })
  await page.locator('#login-email').fill('owner@example.com')
  await page.locator('#login-password').fill('secret')
  await until(async () => !(await signIn.isDisabled()), 'Sign In enabled')
  await page.locator('#login-password').press('Enter')
  await page.getByText('Welcome! Your printer setup is now configured. You can start managing your printers.').waitFor({ timeout: TIMEOUT })
  await headerStatus(page, 'connected')
  const statusLog = await page.evaluate(() => window.__statusLog)
  assert.equal(statusLog[0], 'connecting', `indicator after sign-in: ${statusLog}`)
  assert.ok(statusLog.includes('connected'), `indicator values: ${statusLog}`)
  const lookups = requests.filter((r) => r.includes('/restaurants/'))
  assert.deepEqual(lookups, [
    'POST /restaurants/login',
    'GET /restaurants/getPrinterApiKey',
    'POST /restaurants/generatePrinterApiKey',
  ])
  const stored = await agent.api('GET', '/api/config/api')
  assert.deepEqual(stored.body, { businessId: 'business-1', configured: true, hasApiKey: true })
  assert.equal((await agent.api('GET', '/api/sse/status')).body.connected, true)
  assert.ok(!consoleLines.some((l) => l.includes('secret')), 'the password must never reach the console')
  assert.ok(consoleLines.some((l) => l.includes('***')), 'the sign-in attempt is logged with *** for the password')
  const update = page.getByRole('link', { name: 'Update Available (v2.3.0)' })
  await update.waitFor()
  assert.equal(await update.getAttribute('href'), 'http://127.0.0.1:9/brivex-2.3.0.exe')
  assert.equal(await update.getAttribute('target'), '_blank')
  await closeToasts(page)

  console.log('- the stream ends: the indicator leaves "connected" without a reload, then comes back')
  platform.command('end')
  await page.waitForFunction(() => document.querySelector('.header-status')?.dataset.status !== 'connected', null, {
    timeout: TIMEOUT,
  })
  await headerStatus(page, 'connected')

  console.log('- scan finds the loopback printer; add it')
  // The printer answers status queries: the row of a printer just added shows its status.
  printer.setStatus('ready')
  await closeToasts(page)
  const tabBarBefore = (await page.locator('.app-tabs').boundingBox()).height
  const actionsHeader = page.locator('.discover-table thead th', { hasText: 'Actions' })
  const actionsBefore = (await actionsHeader.boundingBox()).x
  // Every passing message from here on, however briefly it was up.
  await page.evaluate(() => {
    window.__messages = []
    new MutationObserver(() => {
      const text = document.querySelector('.notice-passing .notice-detail')?.textContent
      if (text && window.__messages.at(-1) !== text) window.__messages.push(text)
    }).observe(document.body, { subtree: true, childList: true, characterData: true })
  })
  await page.getByRole('button', { name: 'Scan for Printers' }).click()
  await seeToast(page, 'printer(s) (local + network)')
  const messages = await page.evaluate(() => window.__messages)
  assert.equal(messages[0], 'Scanning for all printers (local + network)...', `messages: ${messages}`)
  const headerBox = await page.locator('.app-header').boundingBox()
  const toastBox = await toast(page, 'printer(s) (local + network)').boundingBox()
  assert.ok(toastBox.y >= headerBox.y + headerBox.height, 'toasts must leave the header (status, Logout) in sight')
  assert.equal(await toast(page, 'Scanning for all printers').count(), 0, 'the scan\'s message gives way to its result')
  const found = await toast(page, 'printer(s) (local + network)').innerText()
  assert.match(found, /Found [1-9]\d* printer\(s\) \(local \+ network\)/)
  const name = `Network Printer (${printer.address})`
  const row = page.locator('.discover-table tbody tr', { hasText: name })
  await row.waitFor()
  assert.equal((await actionsHeader.boundingBox()).x, actionsBefore, 'the columns stay where they were when rows come')
  await closeToasts(page)
  await row.getByRole('button', { name: 'Add Printer' }).click()
  await seeToast(page, `${name} has been added successfully`)
  const savedRow = page.locator('.saved-table tbody tr', { hasText: printer.printerId })
  await savedRow.getByText('Active', { exact: true }).waitFor()
  console.log('- the new printer shows its status without a reload')
  await page.evaluate(() => (window.__samePage = true))
  await savedRow.locator('.printer-state-badge[data-state="ready"]', { hasText: 'Ready' }).waitFor({ timeout: 20000 })
  assert.equal(await page.evaluate(() => window.__samePage), true)
  await page.locator('.tab-printers .tab-badge', { hasText: '1' }).waitFor()
  assert.equal((await page.locator('.app-tabs').boundingBox()).height, tabBarBefore, 'the badge must not grow the tab bar')
  await row.locator('.saved-mark', { hasText: 'Saved' }).waitFor()
  const savedCard = await page.locator('.saved-card').boundingBox()
  const discoverCard = await page.locator('.discover-card').boundingBox()
  assert.ok(discoverCard.y - (savedCard.y + savedCard.height) >= 8, 'the Printers cards must not touch')

  console.log('- test print reaches the printer; its message covers no control')
  await closeToasts(page)
  const jobsBefore = printer.jobs.length
  await row.getByRole('button', { name: 'Test Print' }).click()
  await seeToast(page, `Test print successful for ${name}`)
  assert.deepEqual(await coveredControls(page), [], 'controls under the message')
  assert.equal(await page.locator('.notice-passing').count(), 1, 'one message at a time')
  await printer.waitForJob((job) => job.length > 0, jobsBefore)

  console.log('- configuration dialog: preview follows the paper width, form rules, save')
  await closeToasts(page)
  await savedRow.getByRole('button', { name: 'Edit Printer Settings' }).click()
  const cfg = page.locator('.printer-config-dialog')
  await cfg.getByText(`Edit Printer: ${name}`).waitFor()
  await cfg.locator('.printer-status-badge', { hasText: 'online' }).waitFor()
  await cfg.locator('.receipt-preview[data-purpose="receipt"][data-columns="48"] .paper-line').first().waitFor()
  await page.locator('#cfg-width').fill('58')
  await cfg.locator('.receipt-preview[data-purpose="receipt"][data-columns="32"]').waitFor()
  await cfg.locator('.receipt-preview[data-purpose="staff"][data-columns="32"]').waitFor()
  const longest = await cfg
    .locator('.receipt-preview[data-purpose="receipt"] .paper-text')
    .evaluateAll((els) => Math.max(...els.map((e) => e.textContent.length)))
  assert.ok(longest <= 32 && longest > 20, `58 mm lines hold at most 32 characters, longest ${longest}`)
  await cfg.getByText('Kiosk Printer', { exact: true }).click()
  await cfg.getByRole('button', { name: 'Save Changes' }).click()
  await cfg.getByText('Kiosk ID is required for kiosk printers').waitFor()
  await page.locator('#cfg-width').fill('30')
  await cfg.getByRole('button', { name: 'Save Changes' }).click()
  await cfg.getByText('Paper width must be between 40mm and 120mm').waitFor()
  const unchanged = await agent.api('GET', `/api/config/printers/${encodeURIComponent(printer.printerId)}`)
  assert.deepEqual(unchanged.body.purposes, ['receipt'], 'an invalid form saves nothing')
  await page.locator('#cfg-width').fill('58')
  await page.locator('#cfg-kiosk').fill('kiosk-001')
  await cfg.getByText('Staff/Kitchen Printer', { exact: true }).click()
  await cfg.getByText('Receipt Printer', { exact: true }).click()
  await shot(page, 'printer-configuration')
  await cfg.getByRole('button', { name: 'Save Changes' }).click()
  await seeToast(page, 'Printer configuration updated successfully')
  await cfg.waitFor({ state: 'hidden' })
  await savedRow.getByText('KIOSK ID: kiosk-001').waitFor()
  await savedRow.getByText('Paper: 58mm').waitFor()
  await savedRow.getByText('Font: 12pt').waitFor()
  const configured = {
    printerId: printer.printerId,
    friendlyName: name,
    isActive: true,
    purposes: ['kiosk', 'staff'],
    printSettings: { paperWidth: 58, fontSize: 12, alignment: 'left' },
    kioskId: 'kiosk-001',
  }
  const storedConfig = async () => (await agent.api('GET', `/api/config/printers/${encodeURIComponent(printer.printerId)}`)).body
  assert.deepEqual(await storedConfig(), configured)

  console.log('- characters: the preview follows the chosen table, the character test prints')
  await closeToasts(page)
  await savedRow.getByRole('button', { name: 'Edit Printer Settings' }).click()
  await cfg.locator('.printer-status-badge', { hasText: 'online' }).waitFor()
  // As a printer without settings: the sample's ø is two bytes the printer's own table shows.
  await cfg.locator('.receipt-preview[data-purpose="receipt"] .paper-text', { hasText: 'Name: S??ren' }).waitFor()
  await cfg.locator('#cfg-characters').click()
  await page.getByRole('option', { name: 'Western Europe with € (CP858)' }).click()
  await cfg.locator('.receipt-preview[data-purpose="receipt"] .paper-text', { hasText: 'Name: Søren' }).waitFor()
  await cfg.locator('.receipt-preview[data-purpose="staff"] .paper-text', { hasText: 'Hauptstraße 7, 5,00 €' }).waitFor()
  const jobsBeforeCharacters = printer.jobs.length
  await cfg.getByRole('button', { name: 'Character test' }).click()
  await seeToast(page, 'Character test printed: choose the table whose line came out right')
  const characterPage = await printer.waitForJob((job) => job.length > 0, jobsBeforeCharacters)
  assert.ok(Buffer.from(characterPage).includes(Buffer.from('ESC t 19  CP858')), 'the page lists CP858 with its number')
  await cfg.getByRole('button', { name: 'Cancel' }).click()
  await cfg.waitFor({ state: 'hidden' })
  assert.deepEqual(await storedConfig(), configured, 'a cancelled dialog stores nothing')

  console.log('- power off and on keeps the settings')
  await closeToasts(page)
  await savedRow.getByRole('button', { name: 'Deactivate' }).click()
  await seeToast(page, 'Printer configuration deactivated successfully')
  await savedRow.getByText('Inactive', { exact: true }).waitFor()
  assert.deepEqual(await storedConfig(), { ...configured, isActive: false })
  await savedRow.getByRole('button', { name: 'Activate' }).click()
  await seeToast(page, 'Printer configuration activated successfully')
  assert.deepEqual(await storedConfig(), configured)

  console.log('- the discovered list names a saved printer once, marks it and offers no second add')
  await row.locator('.saved-mark', { hasText: 'Saved' }).waitFor()
  assert.equal(await row.getByRole('button', { name: 'Add Printer' }).count(), 0)
  assert.equal((await row.locator('.name-cell').innerText()).split(name).length - 1, 1, 'the name shows once')
  await row.getByRole('button', { name: 'Edit Settings' }).click()
  await cfg.getByText(`Edit Printer: ${name}`).waitFor()
  await cfg.getByRole('button', { name: 'Cancel' }).click()
  await cfg.waitFor({ state: 'hidden' })

  console.log('- an order on the stream prints and its events reach the page')
  const jobsBeforeOrder = printer.jobs.length
  await platform.emit({
    type: 'ORDER_STATUS',
    body: {
      _id: 'ui-order-1',
      orderNum: 4711,
      orderType: 'Takeaway',
      totalPrice: 12.5,
      status: 'INPROGRESS',
      createdAt: '2025-01-15T12:30:00Z',
      items: [{ product: { _id: 'p', name: 'Falafel Wrap' }, name: 'Falafel Wrap', quantity: 1, price: 12.5, cost: 3, modifiers: null }],
      restaurant: { _id: 'r', businessName: 'Test Diner', name: 'Test Diner', currency: 'EUR' },
    },
  })
  await printer.waitForJob((job) => job.includes('Falafel Wrap'), jobsBeforeOrder)
  await until(
    () => live.some((m) => m.type === 'order:received' && m.data?.orderId === 'ui-order-1'),
    'order:received on the live channel',
  )
  await until(
    () => live.some((m) => m.type === 'order:processed' && m.data?.orderId === 'ui-order-1'),
    'order:processed on the live channel',
  )
  await shot(page, 'printers')

  console.log('- Configuration tab')
  await page.getByRole('tab', { name: 'Configuration' }).click()
  await page.getByText('Configure API connection and application settings').waitFor()
  await page.getByText('Already connected to API').waitFor()
  await page.getByText('Connected to API', { exact: true }).waitFor()
  await page.locator('.api-status-badge', { hasText: 'Connected' }).waitFor()
  await shot(page, 'configuration')

  console.log('- 360 px wide: side panel instead of tabs, nothing wider than the screen')
  await page.setViewportSize({ width: 360, height: 740 })
  await page.getByRole('button', { name: 'Open navigation' }).click()
  const drawer = page.locator('.nav-drawer')
  await drawer.getByText('Active Printers: 1').waitFor()
  await drawer.getByRole('button', { name: 'Printers' }).click()
  await drawer.waitFor({ state: 'hidden' })
  await page.getByText('Discover, configure, and manage your ESC/POS printers').waitFor()
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth)
  assert.ok(overflow <= 0, `page is ${overflow}px wider than a 360 px screen`)
  assert.equal(await page.locator('.header-status .status-dot').isVisible(), true, 'the connection dot stays in the header')
  await shot(page, 'narrow-360')

  console.log('- 360 px: a message while the discovered printers are in sight covers none of their buttons')
  await closeToasts(page)
  const narrowRow = page.locator('.discover-table tbody tr', { hasText: name })
  await narrowRow.getByRole('button', { name: 'Test Print' }).evaluate((b) => b.scrollIntoView({ block: 'center' }))
  await narrowRow.getByRole('button', { name: 'Test Print' }).click()
  await seeToast(page, `Test print successful for ${name}`)
  assert.deepEqual(await coveredControls(page), [], 'controls under the message')
  const noticeBox = await page.locator('.notice-passing').boundingBox()
  assert.ok(noticeBox.x >= 0 && noticeBox.x + noticeBox.width <= 360, `the message fits the screen: ${JSON.stringify(noticeBox)}`)
  await shot(page, 'narrow-360-message')

  console.log('- 360 px: the dialog\'s buttons show their whole labels inside the dialog')
  await closeToasts(page)
  await savedRow.getByRole('button', { name: 'Edit Printer Settings' }).click()
  await cfg.locator('.printer-status-badge', { hasText: 'online' }).waitFor()
  const dialogBox = await cfg.boundingBox()
  for (const label of ['Cancel', 'Character test', 'Test Print', 'Save Changes']) {
    const button = cfg.getByRole('button', { name: label })
    const box = await button.boundingBox()
    assert.ok(box.x >= dialogBox.x && box.x + box.width <= dialogBox.x + dialogBox.width, `"${label}" inside the dialog`)
    const cut = await button.locator('.p-button-label').evaluate((l) => l.scrollWidth > l.clientWidth + 1 || l.getClientRects().length !== 1)
    assert.equal(cut, false, `"${label}" shown whole on one line`)
  }
  await cfg.locator('.receipt-preview[data-purpose="receipt"] .paper-line').first().waitFor()
  for (const paper of await cfg.locator('.paper').all()) {
    const overflow = await paper.evaluate((p) => p.scrollWidth - p.clientWidth)
    assert.ok(overflow <= 0, `the paper is ${overflow}px wider than its box`)
  }
  await shot(page, 'narrow-360-dialog')
  await cfg.getByRole('button', { name: 'Cancel' }).click()
  await cfg.waitFor({ state: 'hidden' })
  await page.setViewportSize({ width: 1280, height: 860 })

  console.log('- delete with its confirmation')
  for (const id of ['extra-A', 'extra-B']) {
    await agent.api('POST', '/api/config/printers', { printerId: id, friendlyName: `Printer ${id}`, isActive: true, purposes: ['receipt'] })
  }
  await page.getByRole('button', { name: 'Refresh Configs' }).click()
  const extraRow = page.locator('.saved-table tbody tr', { hasText: 'Printer extra-B' })
  await extraRow.waitFor()
  await closeToasts(page)
  await extraRow.getByRole('button', { name: 'Delete Configuration' }).click()
  await page.getByText('Are you sure you want to delete the configuration for "Printer extra-B"?').waitFor()
  await page.locator('.p-confirmdialog').getByRole('button', { name: 'Delete' }).click()
  await seeToast(page, 'Printer configuration "Printer extra-B" deleted successfully')
  await extraRow.waitFor({ state: 'detached' })
  assert.equal((await agent.api('GET', '/api/config/printers/extra-B')).status, 404)
  await agent.api('POST', '/api/config/printers', { printerId: 'extra-C', friendlyName: 'Printer extra-C', isActive: false, purposes: ['staff'] })

  console.log('- sign-out with three saved printers: three DELETEs, then the welcome screen')
  const saved = (await agent.api('GET', '/api/config/printers')).body
  assert.equal(saved.length, 3)
  const mark = requests.length
  await page.getByRole('button', { name: 'Logout' }).click()
  await page.getByText('Warning: This will clear all saved data').waitFor()
  await page.getByRole('button', { name: 'Yes, Clear Everything' }).click()
  await page.getByText('Welcome!', { exact: true }).waitFor({ timeout: TIMEOUT })
  await seeToast(page, 'You have been logged out. Please log in again to continue.')
  const resetCalls = requests.slice(mark).filter((r) => !r.startsWith('GET /api/sse') && r.includes('/api/'))
  assert.deepEqual(resetCalls, [
    'GET /api/config/printers',
    ...saved.map((p) => `DELETE /api/config/printers/${encodeURIComponent(p.printerId)}`),
    'DELETE /api/config/api',
    'POST /api/config/settings',
    'POST /api/sse/disconnect',
    'DELETE /api/order/queue',
  ])
  assert.deepEqual((await agent.api('GET', '/api/config/api')).body, { configured: false })
  assert.deepEqual((await agent.api('GET', '/api/config/printers')).body, [])
  assert.equal((await agent.api('GET', '/api/sse/status')).body.connected, false)
  await page.close()
}

/** A key lookup the platform refuses shows its status in the dialog, which stays open. */
async function refusedKeyLookup(browser, agent) {
  const page = await browser.context.newPage()
  // The platform hands out a token it will not accept afterwards (an expired session):
  // the real lookup through the agent then answers 401.
  await page.route('**/restaurants/login', async (route) => {
    const reply = await route.fetch()
    const body = await reply.json()
    await route.fulfill({ response: reply, json: { ...body, token: 'expired-token' } })
  })
  await page.goto(agent.url)
  await page.getByRole('button', { name: 'Get Started - Login' }).click()
  // The dialog focuses its first field once it has opened; typing before that can be lost.
  await until(() => page.evaluate(() => document.activeElement?.id === 'login-email'), 'focus in the email field')
  await page.locator('#login-email').fill('owner@example.com')
  await page.locator('#login-password').fill('secret')
  await page.getByRole('button', { name: 'Sign In' }).click()
  const dialog = page.locator('.login-dialog')
  await dialog.getByText('Failed to get printer API key: 401 Unauthorized').waitFor({ timeout: TIMEOUT })
  assert.equal(await dialog.isVisible(), true)
  assert.deepEqual((await agent.api('GET', '/api/config/api')).body, { configured: false })

  console.log('- the next sign-in works (the key exists now), and the Configuration tab resets')
  await page.unroute('**/restaurants/login')
  await page.locator('#login-password').fill('secret')
  await page.getByRole('button', { name: 'Sign In' }).click()
  await headerStatus(page, 'connected')
  await agent.api('POST', '/api/config/printers', { printerId: 'P1', friendlyName: 'Bar', isActive: true, purposes: ['staff'] })
  await page.getByRole('button', { name: 'Application Settings' }).click()
  await page.getByText('Cloud API Connection').waitFor()
  await page.getByRole('button', { name: 'Logout & Reset' }).click()
  await page.getByRole('button', { name: 'Yes, Clear Everything' }).click()
  await seeToast(page, 'All settings have been cleared. Please log in again.')
  await page.getByText('Welcome!', { exact: true }).waitFor()
  assert.deepEqual((await agent.api('GET', '/api/config/api')).body, { configured: false })
  assert.deepEqual((await agent.api('GET', '/api/config/printers')).body, [])
  await page.close()
}

/** An order on the stream as the fake platform sends it: in progress, one item. */
function orderEvent(id, orderNum, item) {
  return {
    type: 'ORDER_STATUS',
    body: {
      _id: id,
      orderNum,
      name: 'Anna',
      orderType: 'Takeaway',
      totalPrice: 9.5,
      status: 'INPROGRESS',
      createdAt: '2025-01-15T12:30:00Z',
      items: [{ product: { _id: 'p', name: item }, name: item, quantity: 1, price: 9.5, cost: 2, modifiers: null }],
      restaurant: { _id: 'r', businessName: 'Test Diner', name: 'Test Diner', currency: 'EUR' },
    },
  }
}

/**
 * The Orders tab: orders appear and change state live; a printer that refuses raises an
 * alert that stays, and its Reprint prints the missing ticket once the printer is back.
 */
async function ordersAndReprint(browser, platform, agent, bar) {
  const kitchen = await PrinterListener.switchedOff()
  try {
    await agent.api('POST', '/api/config/printers', {
      printerId: bar.printerId,
      friendlyName: 'Bar',
      isActive: true,
      purposes: ['receipt'],
      printSettings: { paperWidth: 80 },
    })
    const kitchenConfig = {
      printerId: kitchen.printerId,
      friendlyName: 'Kitchen printer',
      isActive: false,
      purposes: ['staff'],
      printSettings: { paperWidth: 80 },
    }
    await agent.api('POST', '/api/config/printers', kitchenConfig)
    assert.equal((await agent.api('POST', '/api/sse/connect', { apiKey: 'test-api-key', businessId: 'business-1' })).status, 200)
    await until(async () => (await agent.api('GET', '/api/sse/status')).body.connected, 'the order stream to connect')

    const page = await browser.context.newPage()
    // The page's clock: time runs as usual, but the test can move it on to show which
    // toasts go by themselves and which stay.
    await page.clock.install()
    // The live channel passes through unchanged; the test can add messages of its own.
    let liveRoute = null
    await page.routeWebSocket(/\/ws$/, (ws) => {
      ws.connectToServer()
      liveRoute = ws
    })
    const reprints = []
    page.on('request', (r) => {
      if (r.method() === 'POST' && /\/api\/orders\/.+\/reprint$/.test(new URL(r.url()).pathname)) {
        reprints.push({ path: decodeURIComponent(new URL(r.url()).pathname), body: r.postData() ?? '' })
      }
    })
    await page.goto(agent.url)
    await headerStatus(page, 'connected')
    await page.getByRole('tab', { name: 'Orders' }).click()
    await page.getByText('Orders of the last 24 hours and the outcome of each print').waitFor()
    await page.getByText('No orders in the last 24 hours').waitFor()
    await page.evaluate(() => (window.__samePage = true))

    console.log('- an order on the stream appears as printed without a reload')
    await platform.emit(orderEvent('ui-order-A', 4801, 'Lentil Soup'))
    await bar.waitForJob((job) => job.includes('Lentil Soup'))
    const rowA = orderRow(page, 'ui-order-A')
    await rowA.locator('.order-state-badge[data-state="printed"]').waitFor({ timeout: TIMEOUT })
    await rowA.getByText('Order 4801').waitFor()
    const barPrint = printEntry(rowA, bar.printerId, 'receipt')
    await barPrint.locator('.print-printer', { hasText: 'Bar' }).waitFor()
    assert.equal(await barPrint.getAttribute('data-state'), 'printed')
    await barPrint.getByText('Attempts: 1').waitFor()
    assert.equal(await page.evaluate(() => window.__samePage), true, 'the list must update without a reload')

    console.log('- the kitchen printer refuses: an alert that stays, the order partly failed')
    await agent.api('POST', '/api/config/printers', { ...kitchenConfig, isActive: true })
    const barJobs = bar.jobs.length
    await platform.emit(orderEvent('ui-order-B', 4802, 'Falafel Plate'))
    const rowB = orderRow(page, 'ui-order-B')
    await rowB.waitFor({ timeout: TIMEOUT })
    // The agent retries a refusing printer three times before it gives up on it (this
    // agent is built to wait 20, 40 and 80 ms between the attempts).
    const alert = page.locator('.order-alerts .notice', { hasText: 'Kitchen printer failed for order 4802' })
    await alert.waitFor({ timeout: 40000 })
    assert.equal(await alert.locator('.notice-detail').innerText(), 'Kitchen printer failed for order 4802')
    await rowB.locator('.order-state-badge[data-state="partly-failed"]').waitFor({ timeout: TIMEOUT })
    const kitchenPrint = printEntry(rowB, kitchen.printerId, 'staff')
    await kitchenPrint.locator('.print-printer', { hasText: 'Kitchen printer' }).waitFor()
    assert.equal(await kitchenPrint.getAttribute('data-state'), 'failed')
    await kitchenPrint.getByText('Attempts: 4').waitFor()
    assert.match(await kitchenPrint.locator('.print-error').innerText(), /refused|connect/i)
    assert.equal(await rowB.locator(`.print-entry[data-printer-id="${bar.printerId}"]`).getAttribute('data-state'), 'printed')
    assert.equal(bar.jobs.length, barJobs + 1, 'the receipt printed once')
    await shot(page, 'orders-partly-failed')

    console.log('- Reprint on the failed print asks first and names that printer and purpose')
    // Answered here: the kitchen printer is still off, the agent would only retry again.
    let answer = { status: 200, body: '{"success":true}\n' }
    await page.route('**/api/orders/*/reprint', (route) =>
      route.fulfill({ status: answer.status, contentType: 'application/json', body: answer.body }),
    )
    await kitchenPrint.locator('.print-reprint').click()
    await page.getByText('Print the Staff/Kitchen print of order 4802 again on Kitchen printer?').waitFor()
    await page.locator('.p-confirmdialog').getByRole('button', { name: 'Reprint' }).click()
    await seeToast(page, 'Order 4802 queued for reprinting')
    assert.deepEqual(
      reprints.map((r) => ({ path: r.path, body: JSON.parse(r.body) })),
      [{ path: '/api/orders/ui-order-B/reprint', body: { printerId: kitchen.printerId, purpose: 'staff' } }],
    )

    console.log('- reprint of an order the agent no longer knows: confirmation, then "unknown"')
    answer = { status: 404, body: '{"error":"Order not found"}\n' }
    await rowB.locator('.order-reprint').click()
    await page.getByText('Print order 4802 again on all its printers?').waitFor()
    await page.locator('.p-confirmdialog').getByRole('button', { name: 'Reprint' }).click()
    await seeToast(page, 'Order 4802 is unknown: orders are kept for 24 hours')
    assert.equal(reprints.at(-1).body, '', 'a reprint of the whole order sends no selection')
    await page.unroute('**/api/orders/*/reprint')

    console.log('- a journal that cannot be written raises an alert that lasts as long as the fault')
    liveRoute.send(JSON.stringify({ type: 'journal:error', data: { type: 'journal:error', orderId: '', message: 'write print_journal.log: No space left on device' } }))
    const journalAlert = page.locator('.order-alerts .notice', { hasText: 'No space left on device' })
    await journalAlert.waitFor({ state: 'visible', timeout: TIMEOUT })
    assert.equal(await journalAlert.getByRole('button', { name: 'Reprint' }).count(), 0, 'nothing to reprint there')

    console.log('- ten seconds later the passing toasts are gone, the alerts are still there')
    await page.clock.runFor(10000)
    await page.locator('.notice', { hasText: 'is unknown' }).waitFor({ state: 'detached', timeout: TIMEOUT })
    await page.locator('.notice', { hasText: 'queued for reprinting' }).waitFor({ state: 'detached', timeout: TIMEOUT })
    assert.equal(await alert.isVisible(), true, 'the failure alert stays until dismissed')
    assert.equal(await journalAlert.isVisible(), true, 'the journal alert stays while the journal cannot be written')

    console.log('- the journal is written again: its alert goes by itself')
    liveRoute.send(JSON.stringify({ type: 'journal:ok', data: { type: 'journal:ok', orderId: '', success: true } }))
    await journalAlert.waitFor({ state: 'detached', timeout: TIMEOUT })

    console.log('- the kitchen printer is back: Reprint in the alert prints the ticket, the order is printed')
    await kitchen.listen()
    const mark = reprints.length
    await alert.getByRole('button', { name: 'Reprint' }).click()
    const ticket = await kitchen.waitForJob((job) => job.includes('Falafel Plate'), 0, 40000)
    assert.ok(ticket.includes('4802'), 'the staff ticket of order 4802')
    await seeToast(page, 'Order 4802 queued for reprinting')
    await alert.waitFor({ state: 'detached', timeout: TIMEOUT })
    assert.deepEqual(
      reprints.slice(mark).map((r) => ({ path: r.path, body: JSON.parse(r.body) })),
      [{ path: '/api/orders/ui-order-B/reprint', body: { printerId: kitchen.printerId, purpose: 'staff' } }],
    )
    await rowB.locator('.order-state-badge[data-state="printed"]').waitFor({ timeout: TIMEOUT })
    assert.equal(await kitchenPrint.getAttribute('data-state'), 'printed')
    assert.equal(await kitchenPrint.locator('.print-reprint').count(), 0, 'no Reprint on a print that came out')
    assert.equal(bar.jobs.length, barJobs + 1, 'the reprint of the kitchen ticket printed no receipt')
    assert.equal(kitchen.jobs.length, 1)
    await closeToasts(page)
    await page.mouse.move(0, 400)
    await shot(page, 'orders')

    console.log('- 360 px wide: the orders fit the screen')
    await page.setViewportSize({ width: 360, height: 740 })
    await page.getByText('Orders of the last 24 hours and the outcome of each print').waitFor()
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth)
    assert.ok(overflow <= 0, `page is ${overflow}px wider than a 360 px screen`)
    await shot(page, 'orders-narrow-360')
    await page.close()
  } finally {
    await kitchen.close().catch(() => {})
  }
}

/**
 * A journal the agent cannot read (a folder stands where the file should be): it is left
 * untouched, and every page that opens shows an alert that stays.
 */
async function unreadableJournal(browser, platform, agent) {
  assert.equal((await agent.api('POST', '/api/config/api', { apiKey: 'test-api-key', businessId: 'business-1' })).status, 200)
  const health = (await agent.api('GET', '/api/journal')).body
  assert.equal(health.ok, false)
  assert.match(health.error, /print_journal\.log/)
  const page = await browser.context.newPage()
  await page.goto(agent.url)
  const journalAlert = page.locator('.order-alerts .notice', { hasText: 'Print Journal Error' })
  await journalAlert.waitFor({ state: 'visible', timeout: TIMEOUT })
  assert.equal(await journalAlert.locator('.notice-detail').innerText(), JOURNAL_ALERT_TEXT, 'the alert says what it means')
  assert.ok((await journalAlert.locator('.notice-more').innerText()).includes('print_journal.log'), 'the alert says which file')
  await shot(page, 'journal-unreadable')

  console.log('- a second page, opened later, is told too; the alert outlives the passing toasts')
  const second = await browser.context.newPage()
  await second.clock.install()
  await second.goto(agent.url)
  const secondAlert = second.locator('.order-alerts .notice', { hasText: 'Print Journal Error' })
  await secondAlert.waitFor({ state: 'visible', timeout: TIMEOUT })
  await second.clock.runFor(10000)
  assert.equal(await secondAlert.count(), 1, 'one alert, not one per message')
  assert.equal(await secondAlert.isVisible(), true)
  await second.close()
  await page.close()
}

/**
 * Chooses `name` as the backup of the saved printer in `row` through its configuration
 * dialog (whose title names the printer `printerName`) and saves; `offered` are the choices the
 * select must list. Returns the choice the dialog showed when it opened.
 */
async function chooseBackup(page, row, printerName, name, offered) {
  const cfg = page.locator('.printer-config-dialog')
  await row.getByRole('button', { name: 'Edit Printer Settings' }).click()
  await cfg.getByText(`Edit Printer: ${printerName}`).waitFor()
  await until(async () => !(await cfg.getByRole('button', { name: 'Save Changes' }).isDisabled()), 'the stored configuration')
  const shown = await cfg.locator('#cfg-backup').innerText()
  await cfg.locator('#cfg-backup').click()
  await page.getByRole('option', { name: 'None', exact: true }).waitFor()
  assert.deepEqual(await page.getByRole('option').allInnerTexts(), offered)
  await page.getByRole('option', { name, exact: true }).click()
  await cfg.getByRole('button', { name: 'Save Changes' }).click()
  await seeToast(page, 'Printer configuration updated successfully')
  await cfg.waitFor({ state: 'hidden' })
  await closeToasts(page)
  return shown
}

/**
 * Whether the agent reports the printers' status: GET /api/printers/status answers 200
 * with a JSON list (an unknown path would get the page itself).
 */
async function reportsPrinterStatus(agent) {
  try {
    const res = await fetch(`${agent.url}/api/printers/status`)
    return res.status === 200 && Array.isArray(JSON.parse(await res.text()))
  } catch {
    return false
  }
}

/** The Orders view's row of the order `orderId`. */
function orderRow(page, orderId) {
  return page.locator('.orders-table tbody tr', { has: page.locator(`[data-order-id="${orderId}"]`) })
}

/** One print of an order's row: the one on `printerId` for `purpose`. */
function printEntry(row, printerId, purpose) {
  return row.locator(`.print-entry[data-printer-id="${printerId}"][data-purpose="${purpose}"]`)
}

/**
 * Printer status and backup printers: a badge per saved printer that takes its place
 * without moving the list, the alert of a printer out of paper that names the backup
 * printing for it and goes when the printer is back, the backup chosen in the dialog and
 * stored only when there is one, and a print the backup made shown "via" it.
 */
async function printerStatusAndBackup(browser, platform, agent, bar) {
  assert.ok(await reportsPrinterStatus(agent), 'the agent answers GET /api/printers/status with a list')
  const kitchen = await PrinterListener.switchedOff()
  try {
    const barConfig = { printerId: bar.printerId, friendlyName: 'Bar', isActive: true, purposes: ['receipt'], printSettings: { paperWidth: 80 } }
    const kitchenConfig = {
      printerId: kitchen.printerId,
      friendlyName: 'Kitchen printer',
      isActive: true,
      purposes: ['staff'],
      printSettings: { paperWidth: 80 },
    }
    await agent.api('POST', '/api/config/printers', barConfig)
    await agent.api('POST', '/api/config/printers', kitchenConfig)
    assert.equal((await agent.api('POST', '/api/sse/connect', { apiKey: 'test-api-key', businessId: 'business-1' })).status, 200)
    await until(async () => (await agent.api('GET', '/api/sse/status')).body.connected, 'the order stream to connect')
    const storedConfig = async (id) => (await agent.api('GET', `/api/config/printers/${encodeURIComponent(id)}`)).body

    const page = await browser.context.newPage()
    // The live channel passes through, but for the printers' status: the agent's own
    // readings of these loopback printers would race with the ones the test sends.
    let liveRoute = null
    await page.routeWebSocket(/\/ws$/, (ws) => {
      const server = ws.connectToServer()
      server.onMessage((message) => {
        try {
          if (JSON.parse(message).type === 'printer:status') return
        } catch {
          /* not JSON: passed on as it came */
        }
        ws.send(message)
      })
      liveRoute = ws
    })
    const send = (type, data) => liveRoute.send(JSON.stringify({ type, data }))
    // The status list is held back until the list of printers has been measured.
    let releaseStatus
    const statusHeld = new Promise((resolve) => (releaseStatus = resolve))
    await page.route('**/api/printers/status', async (route) => {
      await statusHeld
      await route.fallback()
    })
    const statusReply = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/printers/status')
    await page.goto(agent.url)
    await headerStatus(page, 'connected')

    console.log('- the status badges take the place kept for them: nothing moves')
    const rowOf = (id) => page.locator('.saved-table tbody tr', { hasText: `ID: ${id}` })
    await rowOf(kitchen.printerId).waitFor()
    await rowOf(bar.printerId).waitFor()
    // Measured in the page: a badge kept invisible has no box for Playwright.
    const size = (locator) => locator.evaluate((e) => ({ width: e.getBoundingClientRect().width, height: e.getBoundingClientRect().height }))
    const measure = () =>
      Promise.all([
        size(page.locator('.app-tabs')),
        size(page.locator('.saved-card')),
        size(rowOf(kitchen.printerId)),
        size(rowOf(kitchen.printerId).locator('.printer-state-badge')),
      ])
    assert.equal(await page.locator('.printer-state-badge.state-pending').count(), 2, 'no status shown before the agent told one')
    const before = await measure()
    releaseStatus()
    const told = await (await statusReply).json()
    await page.locator('.printer-state-badge.state-pending').first().waitFor({ state: 'detached', timeout: TIMEOUT })
    const after = await measure()
    for (const [i, what] of ['tab bar', 'saved printers card', 'printer row', 'status badge'].entries()) {
      assert.equal(after[i].height, before[i].height, `the ${what} keeps its height`)
    }
    assert.equal(after[3].width, before[3].width, 'the status badge keeps its width')

    console.log('- each badge shows what the agent told')
    assert.ok(Array.isArray(told), 'the status list is a list')
    for (const config of [barConfig, kitchenConfig]) {
      const entry = told.find((e) => e.printerId === config.printerId)
      assert.ok(entry, `a status for ${config.printerId}`)
      assert.ok(PRINTER_STATES.includes(entry.state), `a known state: ${entry.state}`)
      assert.ok(entry.checkedAt === null || !Number.isNaN(Date.parse(entry.checkedAt)), `checkedAt: ${entry.checkedAt}`)
      assert.equal(await rowOf(config.printerId).locator('.printer-state-badge').getAttribute('data-state'), entry.state)
    }

    console.log('- out of paper: an alert above the page, an error while nothing prints in its place')
    const kitchenAlert = page.locator(`.order-alerts .printer-alert[data-printer-id="${kitchen.printerId}"]`)
    const now = () => new Date().toISOString()
    send('printer:status', { printerId: kitchen.printerId, state: 'paper-out', detail: 'No paper', checkedAt: now() })
    await kitchenAlert.waitFor({ timeout: TIMEOUT })
    assert.equal(await kitchenAlert.locator('.notice-detail').innerText(), 'Kitchen printer: paper out')
    assert.match(await kitchenAlert.getAttribute('class'), /\bnotice-error\b/)
    await rowOf(kitchen.printerId).locator('.printer-state-badge', { hasText: 'Paper out' }).waitFor()
    const alertBox = await kitchenAlert.boundingBox()
    const tabsBox = await page.locator('.app-tabs').boundingBox()
    const headingBox = await page.locator('.page-heading').boundingBox()
    assert.ok(alertBox.y >= tabsBox.y + tabsBox.height, 'the alert leaves the header and tabs in sight')
    assert.ok(alertBox.y + alertBox.height <= headingBox.y, 'the alert pushes the page down instead of covering it')
    await shot(page, 'printer-paper-out')

    console.log('- the dialog: the backup is one of the other saved printers, stored only when chosen')
    await closeToasts(page)
    assert.equal('backupPrinterId' in (await storedConfig(kitchen.printerId)), false)
    assert.equal(await chooseBackup(page, rowOf(kitchen.printerId), 'Kitchen printer', 'Bar', ['None', 'Bar']), 'None')
    const { backupPrinterId, ...plain } = await storedConfig(kitchen.printerId)
    assert.equal(backupPrinterId, bar.printerId)

    console.log('- the alert names the backup, as a warning; a reload of the page tells the same')
    const withBackup = 'Kitchen printer: paper out - printing on Bar instead'
    await kitchenAlert.locator('.notice-detail', { hasText: withBackup }).waitFor({ timeout: TIMEOUT })
    assert.match(await kitchenAlert.getAttribute('class'), /\bnotice-warn\b/)
    // The agent's own readings of these loopback printers would differ from the ones sent above.
    const toldLater = [
      { printerId: kitchen.printerId, state: 'paper-out', detail: 'No paper', checkedAt: now() },
      { printerId: bar.printerId, state: 'ready', detail: '', checkedAt: now() },
    ]
    await page.route('**/api/printers/status', (route) => route.fulfill({ json: toldLater }))
    await page.reload()
    await headerStatus(page, 'connected')
    await kitchenAlert.locator('.notice-detail', { hasText: withBackup }).waitFor({ timeout: TIMEOUT })
    assert.equal(await kitchenAlert.locator('.notice-detail').innerText(), withBackup)
    assert.match(await kitchenAlert.getAttribute('class'), /\bnotice-warn\b/)
    await page.unroute('**/api/printers/status')
    await shot(page, 'printer-paper-out-backup')

    console.log('- the paper is back: the alert goes by itself')
    send('printer:status', { printerId: kitchen.printerId, state: 'ready', detail: '', checkedAt: now() })
    await kitchenAlert.waitFor({ state: 'detached', timeout: TIMEOUT })
    await rowOf(kitchen.printerId).locator('.printer-state-badge', { hasText: 'Ready' }).waitFor()

    console.log('- no backup chosen: the key is left out')
    await closeToasts(page)
    assert.equal(await chooseBackup(page, rowOf(kitchen.printerId), 'Kitchen printer', 'None', ['None', 'Bar']), 'Bar')
    assert.deepEqual(await storedConfig(kitchen.printerId), plain, 'no backup: the key is left out')
    await chooseBackup(page, rowOf(kitchen.printerId), 'Kitchen printer', 'Bar', ['None', 'Bar'])

    console.log('- the kitchen printer is off: its ticket comes out on the Bar, the order says so')
    const barJobs = bar.jobs.length
    await platform.emit(orderEvent('ui-order-V', 4901, 'Chickpea Curry'))
    // Two jobs on the Bar: its own receipt and the kitchen's staff ticket.
    await until(() => bar.jobs.slice(barJobs).filter((job) => job.includes('Chickpea Curry')).length >= 2, 'both tickets on the Bar', 40000)
    await page.getByRole('tab', { name: 'Orders' }).click()
    const row = orderRow(page, 'ui-order-V')
    const kitchenPrint = printEntry(row, kitchen.printerId, 'staff')
    await kitchenPrint.locator('.print-via', { hasText: 'via Bar' }).waitFor({ timeout: 40000 })
    await shot(page, 'orders-via-backup')
    assert.equal(kitchen.jobs.length, 0)
    await page.close()
  } finally {
    await kitchen.close().catch(() => {})
  }
}

/**
 * A printer out of paper says so when asked (DLE EOT): the agent sends it nothing and
 * prints its ticket on the backup chosen in the dialog, under a "BACKUP FOR" line; the
 * printer's alert names the backup and the order's print shows "via" it.
 */
async function paperOutOnBackup(browser, platform, agent, bar) {
  assert.ok(await reportsPrinterStatus(agent), 'the agent answers GET /api/printers/status with a list')
  const kitchen = await PrinterListener.start({ status: 'paper-out' })
  try {
    await agent.api('POST', '/api/config/printers', {
      printerId: bar.printerId,
      friendlyName: 'Bar',
      isActive: true,
      purposes: ['receipt'],
      printSettings: { paperWidth: 80 },
    })
    await agent.api('POST', '/api/config/printers', {
      printerId: kitchen.printerId,
      friendlyName: 'Kitchen printer',
      isActive: true,
      purposes: ['staff'],
      printSettings: { paperWidth: 80 },
    })
    assert.equal((await agent.api('POST', '/api/sse/connect', { apiKey: 'test-api-key', businessId: 'business-1' })).status, 200)
    await until(async () => (await agent.api('GET', '/api/sse/status')).body.connected, 'the order stream to connect')

    const page = await browser.context.newPage()
    const live = recordLiveMessages(page)
    await page.goto(agent.url)
    await headerStatus(page, 'connected')

    console.log('- the kitchen printer gets the Bar as its backup in the dialog')
    const rowOf = (id) => page.locator('.saved-table tbody tr', { hasText: `ID: ${id}` })
    await rowOf(bar.printerId).waitFor({ timeout: TIMEOUT })
    await rowOf(kitchen.printerId).waitFor({ timeout: TIMEOUT })
    await closeToasts(page)
    assert.equal(await chooseBackup(page, rowOf(kitchen.printerId), 'Kitchen printer', 'Bar', ['None', 'Bar']), 'None')
    const stored = (await agent.api('GET', `/api/config/printers/${encodeURIComponent(kitchen.printerId)}`)).body
    assert.equal(stored.backupPrinterId, bar.printerId)

    console.log('- the agent asks the kitchen printer and hears "paper out"; the page raises its alert')
    const kitchenState = async () => {
      const { status, body } = await agent.api('GET', '/api/printers/status')
      assert.equal(status, 200)
      return body.find((e) => e.printerId === kitchen.printerId)?.state
    }
    await until(async () => (await kitchenState()) === 'paper-out', 'the kitchen printer to read "paper-out"', 20000)
    assert.ok(kitchen.queries.length > 0, 'the status came from asking the printer')
    const kitchenAlert = page.locator(`.order-alerts .printer-alert[data-printer-id="${kitchen.printerId}"]`)
    await kitchenAlert.locator('.notice-detail', { hasText: 'Kitchen printer: paper out' }).waitFor({ timeout: TIMEOUT })
    await rowOf(kitchen.printerId).locator('.printer-state-badge', { hasText: 'Paper out' }).waitFor({ timeout: TIMEOUT })

    console.log('- an order: the receipt and the kitchen ticket both come out on the Bar')
    const barJobs = bar.jobs.length
    await platform.emit(orderEvent('ui-order-P', 4902, 'Halloumi Salad'))
    const ticket = await bar.waitForJob((job) => job.includes('BACKUP FOR Kitchen printer'), barJobs, 40000)
    assert.ok(ticket.includes('Halloumi Salad'), 'the kitchen ticket of the order')
    assert.ok(ticket.indexOf('BACKUP FOR') < ticket.indexOf('Halloumi Salad'), 'the backup line comes first')
    assert.ok(!ticket.includes('CHECK FOR DUPLICATE'), 'nothing reached the kitchen printer: no duplicate to check for')
    await bar.waitForJob((job) => job.includes('Halloumi Salad') && !job.includes('BACKUP FOR'), barJobs, TIMEOUT)
    const processed = await until(
      () => live.find((m) => m.type === 'order:processed' && m.data?.orderId === 'ui-order-P'),
      'order:processed on the live channel',
    )
    assert.deepEqual(processed.data.rerouted, [{ printerId: kitchen.printerId, purpose: 'staff', via: bar.printerId }])

    console.log('- the alert names the backup; the order shows the ticket printed via the Bar')
    await kitchenAlert.locator('.notice-detail', { hasText: 'Kitchen printer: paper out - printing on Bar instead' }).waitFor({ timeout: TIMEOUT })
    await shot(page, 'paper-out-on-backup')
    await page.getByRole('tab', { name: 'Orders' }).click()
    const row = orderRow(page, 'ui-order-P')
    await row.locator('.order-state-badge[data-state="printed"]').waitFor({ timeout: TIMEOUT })
    const kitchenPrint = printEntry(row, kitchen.printerId, 'staff')
    await kitchenPrint.locator('.print-via', { hasText: 'via Bar' }).waitFor({ timeout: TIMEOUT })
    assert.equal(await kitchenPrint.getAttribute('data-state'), 'printed')
    assert.equal(await row.locator(`.print-entry[data-printer-id="${bar.printerId}"] .print-via`).count(), 0, "the Bar's own receipt")
    await shot(page, 'orders-paper-out-via-backup')
    assert.equal(kitchen.jobs.length, 0, 'a printer out of paper gets no job bytes')
    await page.close()
  } finally {
    await kitchen.close().catch(() => {})
  }
}

/**
 * A printer out of paper without a backup: its ticket is held, the order shows as held
 * (with the reason on the print) and the printer's alert stays; once the printer has
 * paper again the ticket comes out on it and the order shows as printed.
 */
async function heldUntilPaper(browser, platform, agent, bar) {
  assert.ok(await reportsPrinterStatus(agent), 'the agent answers GET /api/printers/status with a list')
  const kitchen = await PrinterListener.start({ status: 'paper-out' })
  try {
    await agent.api('POST', '/api/config/printers', { printerId: bar.printerId, friendlyName: 'Bar', isActive: true, purposes: ['receipt'] })
    await agent.api('POST', '/api/config/printers', {
      printerId: kitchen.printerId,
      friendlyName: 'Kitchen printer',
      isActive: true,
      purposes: ['staff'],
    })
    assert.equal((await agent.api('POST', '/api/sse/connect', { apiKey: 'test-api-key', businessId: 'business-1' })).status, 200)
    await until(async () => (await agent.api('GET', '/api/sse/status')).body.connected, 'the order stream to connect')
    const kitchenState = async () =>
      (await agent.api('GET', '/api/printers/status')).body.find((e) => e.printerId === kitchen.printerId)?.state
    await until(async () => (await kitchenState()) === 'paper-out', 'the kitchen printer to read "paper-out"', 20000)

    const page = await browser.context.newPage()
    const live = recordLiveMessages(page)
    await page.goto(agent.url)
    await headerStatus(page, 'connected')
    const kitchenAlert = page.locator(`.order-alerts .printer-alert[data-printer-id="${kitchen.printerId}"]`)
    await kitchenAlert.locator('.notice-detail', { hasText: 'Kitchen printer: paper out' }).waitFor({ timeout: TIMEOUT })
    await page.getByRole('tab', { name: 'Orders' }).click()
    await page.getByText('No orders in the last 24 hours').waitFor({ timeout: TIMEOUT })

    console.log('- an order: the receipt prints, the kitchen ticket is held and the order shows so')
    const barJobs = bar.jobs.length
    await platform.emit(orderEvent('ui-order-H', 4903, 'Shakshuka'))
    await bar.waitForJob((job) => job.includes('Shakshuka'), barJobs)
    const held = await until(
      () => live.find((m) => m.type === 'order:held' && m.data?.orderId === 'ui-order-H'),
      'order:held on the live channel',
    )
    assert.deepEqual(held.data.printers, [kitchen.printerId])
    const row = orderRow(page, 'ui-order-H')
    const orderBadge = row.locator('.order-state-badge[data-state="held"]')
    await orderBadge.waitFor({ timeout: TIMEOUT })
    assert.match(await orderBadge.getAttribute('class'), /\bp-badge-warn\b/)
    const kitchenPrint = printEntry(row, kitchen.printerId, 'staff')
    assert.equal(await kitchenPrint.getAttribute('data-state'), 'held')
    assert.match(await kitchenPrint.locator('.print-state-badge').getAttribute('class'), /\bp-badge-warn\b/)
    assert.equal((await kitchenPrint.locator('.print-held').innerText()).trim(), 'Waiting for paper', 'the print says why it waits')
    assert.equal(await kitchenPrint.getByText(/^Attempts:/).count(), 0, 'a print not tried yet shows no count')
    await row.locator('.order-reprint').click()
    await page.getByText('A print still waiting for its printer comes out once, when the printer can print.').waitFor()
    await page.locator('.p-confirmdialog').getByRole('button', { name: 'Cancel' }).click()
    assert.equal(await kitchenPrint.locator('.print-reprint').count(), 0, 'a held print comes out by itself: no Reprint')
    assert.equal(await kitchenAlert.locator('.notice-detail').innerText(), 'Kitchen printer: paper out')
    await shot(page, 'orders-held')
    assert.equal(kitchen.jobs.length, 0, 'a printer out of paper gets no job bytes')

    console.log('- paper again: the held ticket prints on the kitchen printer, the order is printed')
    kitchen.setStatus('ready')
    const ticket = await kitchen.waitForJob((job) => job.includes('Shakshuka'), 0, 40000)
    assert.ok(!ticket.includes('BACKUP FOR'), 'printed on its own printer')
    await row.locator('.order-state-badge[data-state="printed"]').waitFor({ timeout: TIMEOUT })
    assert.equal(await kitchenPrint.getAttribute('data-state'), 'printed')
    assert.equal(await kitchenPrint.locator('.print-via').count(), 0)
    await kitchenAlert.waitFor({ state: 'detached', timeout: TIMEOUT })
    assert.equal(bar.jobs.slice(barJobs).filter((job) => job.includes('Shakshuka')).length, 1, 'the receipt printed once')
    assert.equal(kitchen.jobs.length, 1, 'the ticket printed once')
    await page.close()
  } finally {
    await kitchen.close().catch(() => {})
  }
}

// A 600 × 60 line-art PNG: five black bars on white.
const LOGO_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAlgAAAA8CAAAAACf95tlAAAAuElEQVR42u3SwQkAQAgDQftvWms4uPhx0sBCmGqzwMoFBpaBZWCZgWVgGVhmYBlYBpbZT1jv24ho3Gs4SwMsDbA0wHKWBlgaYGmA5SwNsDTA0gDLWRpgaYClAZazNMDSAEsDLGdpgKUBlgZYztIASwMsDbCcpQGWBlgaYDlLAywNsDTAcpYGWBpgaYDlLA2wNMDSAMtZGmBpgKUBlrM0nKURabRZYGAZWAaWgWUGloFlYJmBZWDZ2Q3QM5KXcDCnIgAAAABJRU5ErkJggg==',
  'base64',
)

/**
 * The receipt logo: uploaded in the Configuration tab and shown as it prints at 58 and
 * 80 mm, a file that is no PNG refused with the agent's reason, the printer dialog's
 * "Print the logo on receipts" with the logo in its preview, the raster on the printed
 * receipt, and the removal.
 */
async function receiptLogo(browser, platform, agent, bar) {
  const barConfig = { printerId: bar.printerId, friendlyName: 'Bar', isActive: true, purposes: ['receipt'], printSettings: { paperWidth: 80 } }
  await agent.api('POST', '/api/config/printers', barConfig)
  assert.equal((await agent.api('POST', '/api/sse/connect', { apiKey: 'test-api-key', businessId: 'business-1' })).status, 200)
  await until(async () => (await agent.api('GET', '/api/sse/status')).body.connected, 'the order stream to connect')
  const page = await browser.context.newPage()
  await page.goto(agent.url)
  await headerStatus(page, 'connected')
  await page.getByRole('tab', { name: 'Configuration' }).click()
  await page.getByText('Receipt logo').waitFor()
  await page.getByText('No logo uploaded').waitFor()

  console.log('- upload: the logo shows as it prints, 384 dots at 58 mm and 576 at 80 mm')
  await page.locator('[data-test="logo-file"]').setInputFiles({ name: 'logo.png', mimeType: 'image/png', buffer: LOGO_PNG })
  await page.getByText('Logo saved').waitFor()
  const shown = async (paper) => {
    const img = page.locator(`.logo-sample[data-paper="${paper}"] img.paper-image`)
    await img.waitFor()
    await until(() => img.evaluate((e) => e.complete && e.naturalWidth > 0), `the ${paper} mm logo to load`)
    return img.evaluate((e) => [e.naturalWidth, e.naturalHeight])
  }
  assert.deepEqual(await shown(58), [384, 38])
  assert.deepEqual(await shown(80), [576, 58])
  await shot(page, 'receipt-logo')
  const stored = await fetch(`${agent.url}/api/config/logo`)
  assert.equal(stored.status, 200)
  assert.deepEqual(Buffer.from(await stored.arrayBuffer()), LOGO_PNG)

  console.log('- a file that is no PNG is refused with the reason; the stored logo stays')
  await page.locator('[data-test="logo-file"]').setInputFiles({ name: 'logo.png', mimeType: 'image/png', buffer: Buffer.from('GIF89a not a png') })
  await page.getByText('logo must be a PNG of at most 2048×2048 pixels and 2 MB: the file is not a PNG').waitFor()
  assert.deepEqual(Buffer.from(await (await fetch(`${agent.url}/api/config/logo`)).arrayBuffer()), LOGO_PNG)

  console.log('- the printer dialog: "Print the logo on receipts" puts it in the preview and on the receipt')
  await page.getByRole('tab', { name: 'Printers' }).click()
  const savedRow = page.locator('.saved-table tbody tr', { hasText: `ID: ${bar.printerId}` })
  await savedRow.getByRole('button', { name: 'Edit Printer Settings' }).click()
  const cfg = page.locator('.printer-config-dialog')
  await cfg.getByText('Edit Printer: Bar').waitFor()
  await until(async () => !(await cfg.getByRole('button', { name: 'Save Changes' }).isDisabled()), 'the stored configuration')
  const receiptPreview = cfg.locator('.receipt-preview[data-purpose="receipt"]')
  await receiptPreview.locator('.paper-line').first().waitFor()
  assert.equal(await receiptPreview.locator('img.paper-image').count(), 0, 'no logo while the setting is off')
  await cfg.getByText('Print the logo on receipts').click()
  await receiptPreview.locator('img.paper-image').waitFor()
  assert.equal(await cfg.locator('.receipt-preview[data-purpose="staff"] img.paper-image').count(), 0, 'never on the staff ticket')
  await cfg.getByRole('button', { name: 'Save Changes' }).click()
  await until(async () => (await agent.api('GET', `/api/config/printers/${encodeURIComponent(bar.printerId)}`)).body.printSettings?.logo === true, 'the setting to be saved')
  const jobsBefore = bar.jobs.length
  await platform.emit(orderEvent('ui-order-L', 4851, 'Logo Soup'))
  const job = await bar.waitForJob((j) => j.includes('Logo Soup'), jobsBefore)
  // Right after the reset: centred, one GS v 0 band of 72 bytes × 58 rows.
  assert.deepEqual([...job.subarray(0, 13)], [0x1b, 0x40, 0x1b, 0x61, 0x01, 0x1d, 0x76, 0x30, 0x00, 72, 0, 58, 0])

  console.log('- remove: the tab says so and the agent has none')
  await page.getByRole('tab', { name: 'Configuration' }).click()
  await page.getByRole('button', { name: 'Remove' }).click()
  await page.getByText('No logo uploaded').waitFor()
  assert.equal((await fetch(`${agent.url}/api/config/logo`)).status, 404)
  await page.close()
}

// ---- main ----------------------------------------------------------------------------

const scenarios = [
  ['a restaurant day from sign-in to sign-out', restaurantDay, ['--no-key']],
  ['a refused key lookup', (browser, platform, agent) => refusedKeyLookup(browser, agent), []],
  ['orders: live list, failure alert and reprint', ordersAndReprint, []],
  ['a journal the agent cannot read', unreadableJournal, [], (dir) => mkdirSync(path.join(dir, 'print_journal.log'))],
  ['printer status and backup printers', printerStatusAndBackup, []],
  ['backup printer: a printer out of paper prints on its backup', paperOutOnBackup, []],
  ['held prints: a printer out of paper without a backup prints once it has paper', heldUntilPaper, []],
  ['the receipt logo: upload, preview, print, removal', receiptLogo, []],
]

let failed = 0
for (const [title, scenario, platformArgs, prepareConfigDir] of scenarios) {
  if (opts.only && !title.includes(opts.only)) continue
  console.log(`\n== ${title}`)
  let platform, agent, printer, browser
  try {
    platform = await FakePlatformProcess.start(opts.platform, platformPort, platformArgs)
    printer = await PrinterListener.start()
    agent = await AgentProcess.start(opts.agent, { env: agentEnv, prepareConfigDir })
    browser = await launchChromium(chromium, undefined, opts.dist ? SERVED_UI_FLAGS : [])
    if (opts.dist) await serveUiFrom(browser.context, path.resolve(opts.dist))
    // A scenario that could not check what it is for fails: a skip never passes as green.
    const outcome = await scenario(browser, platform, agent, printer)
    if (outcome?.skipped) throw new Error(`not checked: ${outcome.skipped}`)
    console.log(`PASS ${title}`)
  } catch (e) {
    failed++
    console.error(`FAIL ${title}\n${e.stack}`)
    for (const page of browser?.context.pages() ?? []) {
      await page.screenshot({ path: path.join(opts.artifacts, `failure-${failed}.png`), fullPage: true }).catch(() => {})
    }
    if (agent) console.error(`--- agent output (tail)\n${agent.output.text}`)
    if (platform) console.error(`--- fake platform output (tail)\n${platform.output.text}`)
  } finally {
    await browser?.close().catch(() => {})
    await agent?.stop().catch(() => {})
    await platform?.stop().catch(() => {})
    await printer?.close().catch(() => {})
  }
}
console.log(failed ? `\n${failed} scenario(s) failed` : '\nall scenarios passed')
process.exit(failed ? 1 : 0)
