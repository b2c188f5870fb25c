// Management UI figures, measured on loopback in headless Chromium:
//   1. bytes transferred for the first load of the page (gzip as the agent sends it),
//      against the first screen's budget of 200 KB: over it, the benchmark fails;
//   2. time from navigation to the main layout painted (signed-in agent), and to the
//      start-up overlay gone (which includes the start-up's deliberate 500 ms recheck),
//      the median of --runs cold loads (no HTTP cache), against their targets;
//   3. the agent's idle resident memory with the real UI embedded versus the
//      placeholder page, fresh and after serving the page once.
//
//   node bench/ui_bench.mjs --agent build/release/tests/brivex-printer-loopback \
//        --placeholder-agent build/release/bench/brivex-printer-placeholder-ui [--runs 15]
//
// Both executables are the agent built with loopback platform and update addresses
// (the page's update check must not leave the machine). Run from the repository root
// after building them; needs web/node_modules.
import { readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { parseArgs } from 'node:util'
import { createRequire } from 'node:module'

const require = createRequire(path.resolve('web/package.json'))
const { chromium } = require('playwright-core')
const { AgentProcess, launchChromium } = await import(path.resolve('web/tests/browser/harness.mjs'))

const { values: opts } = parseArgs({
  options: {
    agent: { type: 'string' },
    'placeholder-agent': { type: 'string' },
    runs: { type: 'string', default: '15' },
  },
})
const runs = Number(opts.runs)
/** The first screen's budget: the page's files, gzip as sent (KB of 1000 bytes). */
const FIRST_SCREEN_LIMIT_BYTES = 200 * 1000
/** Targets on a quiet machine: the shell painted, the start-up overlay gone. */
const SHELL_TARGET_MS = 150
const OVERLAY_TARGET_MS = 650
// Signed in by a stored credentials file; no platform runs, so the stream stays down.
const env = { BRIVEX_SCAN_SUBNET: '127.0.0', CUPS_SERVER: '/nonexistent/brivex-bench/cups.sock' }

function rssKiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8')
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1])
}
const settle = (ms) => new Promise((r) => setTimeout(r, ms))
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

async function firstLoad(browser, url) {
  const page = await browser.context.newPage()
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Network.enable')
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true })
  let bytes = 0
  const files = []
  const urls = new Map()
  cdp.on('Network.responseReceived', (e) => urls.set(e.requestId, e.response.url))
  cdp.on('Network.loadingFinished', (e) => {
    bytes += e.encodedDataLength
    files.push(`${urls.get(e.requestId)} ${e.encodedDataLength}`)
  })
  await page.goto(url)
  // Script evaluation can take longer than a network-idle pause on a busy machine:
  // wait for the app itself, then for its icon font and the calls it makes.
  await page.locator('.app-header').waitFor({ timeout: 30000 })
  await page.locator('.loading-overlay').waitFor({ state: 'detached', timeout: 30000 })
  await page.evaluate(() => document.fonts.ready)
  await page.waitForLoadState('networkidle')
  await page.close()
  // The page's files only: the API calls are data, not the first load of the UI.
  // Icons drawn from data: URLs inside the style sheet are no transfer of their own.
  const fileLines = files.filter((line) => {
    const url = new URL(line.split(' ')[0])
    return url.protocol !== 'data:' && !url.pathname.startsWith('/api/')
  })
  const fileBytes = fileLines.reduce((sum, line) => sum + Number(line.split(' ').at(-1)), 0)
  return { bytes: fileBytes, allBytes: bytes, files: fileLines }
}

async function layoutTimes(browser, url) {
  const page = await browser.context.newPage()
  // Main-thread busy time as Chromium counts it: on a machine whose cores are shared
  // with other work it shows what the page itself costs, apart from waiting for a core.
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Performance.enable')
  // A cold load each time: every file comes from the agent again.
  await cdp.send('Network.enable')
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true })
  await page.addInitScript(() => {
    window.__marks = {}
    const seen = () => {
      if (!window.__marks.layout && document.querySelector('.app-header')) {
        // The frame after the header exists is the one that paints it.
        requestAnimationFrame(() => (window.__marks.layout = performance.now()))
      }
      if (window.__marks.layout && !window.__marks.ready && !document.querySelector('.loading-overlay')) {
        requestAnimationFrame(() => (window.__marks.ready = performance.now()))
      }
    }
    new MutationObserver(seen).observe(document, { subtree: true, childList: true })
  })
  await page.goto(url)
  await page.waitForFunction(() => window.__marks.layout && window.__marks.ready, null, { timeout: 20000 })
  const marks = await page.evaluate(() => window.__marks)
  const { metrics } = await cdp.send('Performance.getMetrics')
  const metric = (name) => metrics.find((m) => m.name === name)?.value ?? 0
  marks.mainThreadBusyMs = metric('TaskDuration') * 1000
  marks.scriptMs = metric('ScriptDuration') * 1000
  await page.close()
  return marks
}

/**
 * Resident memory idle after start, and idle again after the page's files were served
 * once (the same paths for both executables; the placeholder answers the asset paths
 * with its index page). No API calls: only what embedding costs is compared.
 */
async function memory(binary, paths) {
  const agent = await AgentProcess.start(binary, { env })
  try {
    await settle(1500)
    const fresh = rssKiB(agent.child.pid)
    for (const p of paths) {
      const res = await fetch(agent.url + p, { headers: { 'Accept-Encoding': 'gzip' } })
      await res.arrayBuffer()
    }
    await settle(1500)
    return { fresh, served: rssKiB(agent.child.pid) }
  } finally {
    await agent.stop()
  }
}

const agent = await AgentProcess.start(opts.agent, { env })
// The machine's load tells how far the timings stand from an idle PC's.
const loadBefore = (await import('node:os')).loadavg()
const results = {}
try {
  writeFileSync(path.join(agent.configDir, 'api_config.json'), '{"apiKey":"bench-key","businessId":"bench"}')
  const browser = await launchChromium(chromium)
  const load = await firstLoad(browser, agent.url)
  results.firstLoadBytes = load.bytes
  results.firstLoadFiles = load.files
  results.firstLoadBytesWithApiCalls = load.allBytes
  const layout = []
  const ready = []
  const busy = []
  const script = []
  for (let i = 0; i < runs; i++) {
    const m = await layoutTimes(browser, agent.url)
    layout.push(m.layout)
    ready.push(m.ready)
    busy.push(m.mainThreadBusyMs)
    script.push(m.scriptMs)
  }
  results.mainThreadBusyUntilReadyMs = { median: median(busy), scriptMedian: median(script), runs }
  results.mainLayoutPaintedMs = { median: median(layout), max: Math.max(...layout), runs }
  results.overlayGoneMs = { median: median(ready), max: Math.max(...ready), runs }
  await browser.close()
} finally {
  await agent.stop()
}
if (opts['placeholder-agent']) {
  const paths = results.firstLoadFiles.map((line) => new URL(line.split(' ')[0]).pathname)
  const real = await memory(opts.agent, paths)
  const placeholder = await memory(opts['placeholder-agent'], paths)
  results.idleRssKiB = { realUi: real, placeholder, growthFreshKiB: real.fresh - placeholder.fresh, growthAfterServingKiB: real.served - placeholder.served }
}
results.loadAverage1m = { before: loadBefore[0], after: (await import('node:os')).loadavg()[0] }
const withinBudget = results.firstLoadBytes <= FIRST_SCREEN_LIMIT_BYTES
results.firstScreen = { gzipBytes: results.firstLoadBytes, limitBytes: FIRST_SCREEN_LIMIT_BYTES, withinLimit: withinBudget }
console.log(JSON.stringify(results, null, 2))
const kb = (bytes) => (bytes / 1000).toFixed(1)
const verdict = (ms, target) => `${ms.toFixed(0)} ms (target ${target} ms on a quiet machine: ${ms <= target ? 'met' : 'not met'})`
console.log(`first screen: ${kb(results.firstLoadBytes)} KB gzip in ${results.firstLoadFiles.length} files, limit ${kb(FIRST_SCREEN_LIMIT_BYTES)} KB: ${withinBudget ? 'WITHIN' : 'OVER THE LIMIT'}`)
console.log(`app shell painted: ${verdict(results.mainLayoutPaintedMs.median, SHELL_TARGET_MS)}, median of ${runs} cold loads`)
console.log(`overlay gone: ${verdict(results.overlayGoneMs.median, OVERLAY_TARGET_MS)}, median of ${runs} cold loads, 1-minute load ${results.loadAverage1m.before.toFixed(2)}`)
// The budget is a hard line; the times depend on the machine and are reported.
if (!withinBudget) process.exitCode = 1
