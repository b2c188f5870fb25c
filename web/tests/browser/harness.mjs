// The real parts of the browser tests: the fake platform, the agent executable, a TCP
// "printer" on a loopback address, and headless Chromium. Everything listens on and
// talks to loopback addresses only.
import { spawn } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'

export const CHROMIUM = process.env.BRIVEX_CHROMIUM || '/usr/bin/chromium'

/** Resolves when `predicate(text)` holds for the text a stream has produced so far. */
function waitForOutput(child, stream, predicate, what, timeoutMs = 20000) {
  return new Promise((resolve, reject) => {
    let text = ''
    const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}; output so far:\n${text}`)), timeoutMs)
    const onData = (chunk) => {
      text += chunk
      const found = predicate(text)
      if (found) {
        clearTimeout(timer)
        child[stream].off('data', onData)
        resolve(found)
      }
    }
    child[stream].setEncoding('utf8')
    child[stream].on('data', onData)
    child.once('exit', (code) => {
      clearTimeout(timer)
      reject(new Error(`${what}: process exited with ${code}; output:\n${text}`))
    })
  })
}

/** Keeps the last `limit` characters a child wrote, for failure reports. */
function keepTail(child, limit = 20000) {
  const tail = { text: '' }
  for (const stream of ['stdout', 'stderr']) {
    child[stream].on('data', (chunk) => {
      tail.text = (tail.text + chunk).slice(-limit)
    })
  }
  return tail
}

export class FakePlatformProcess {
  static async start(binary, port, extraArgs = []) {
    const child = spawn(binary, ['--port', String(port), ...extraArgs], { stdio: ['pipe', 'pipe', 'pipe'] })
    const self = new FakePlatformProcess(child, port)
    await waitForOutput(child, 'stdout', (t) => t.includes('Fake platform on'), 'the fake platform')
    return self
  }
  constructor(child, port) {
    this.child = child
    this.port = port
    this.output = keepTail(child)
  }
  get baseURL() {
    return `http://127.0.0.1:${this.port}`
  }
  /** Types one command, as a person would in the fake's terminal. */
  command(line) {
    this.child.stdin.write(line + '\n')
  }
  /** Sends an order event wrapper on every open stream. */
  async emit(wrapper) {
    const res = await fetch(`${this.baseURL}/fake/emit`, { method: 'POST', body: JSON.stringify(wrapper) })
    if (!res.ok) throw new Error(`fake emit answered ${res.status}`)
  }
  async stop() {
    if (this.child.exitCode !== null) return
    const exited = new Promise((resolve) => this.child.once('exit', resolve))
    this.child.stdin.end('quit\n')
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000)
    await exited
    clearTimeout(timer)
  }
}

export class AgentProcess {
  static async start(binary, { env = {}, prepareConfigDir } = {}) {
    const configDir = mkdtempSync(path.join(os.tmpdir(), 'brivex-ui-agent-'))
    // What a scenario wants in the configuration directory before the agent starts.
    if (prepareConfigDir) prepareConfigDir(configDir)
    const child = spawn(binary, ['-console', '-port=0', `-config-dir=${configDir}`, '-listen=127.0.0.1'], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, ...env },
    })
    const self = new AgentProcess(child, configDir)
    const port = await waitForOutput(
      child,
      'stderr',
      (t) => {
        const m = /localhost:(\d+)/.exec(t)
        return m && Number(m[1]) > 0 ? Number(m[1]) : null
      },
      'the agent to listen',
    )
    self.port = port
    return self
  }
  constructor(child, configDir) {
    this.child = child
    this.configDir = configDir
    this.output = keepTail(child)
  }
  get url() {
    return `http://127.0.0.1:${this.port}`
  }
  async api(method, route, body) {
    const res = await fetch(this.url + route, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    const text = await res.text()
    return { status: res.status, body: text ? JSON.parse(text) : null }
  }
  async stop() {
    if (this.child.exitCode === null) {
      const exited = new Promise((resolve) => this.child.once('exit', resolve))
      this.child.kill('SIGTERM')
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 10000)
      await exited
      clearTimeout(timer)
    }
    rmSync(this.configDir, { recursive: true, force: true })
  }
}

/**
 * The answers of a printer to the real-time status queries DLE EOT n (0x10 0x04 n), by
 * the state it is in: n = 1 printer status (0x08 offline), n = 2 offline cause (0x04
 * cover open, 0x20 stopped by paper end, 0x40 error), n = 4 paper sensor (0x0C near end,
 * 0x60 paper end). Every answer has the fixed bits 0xx1xx10.
 */
export const PRINTER_STATUS_ANSWERS = {
  ready: { 1: 0x12, 2: 0x12, 4: 0x12 },
  'paper-low': { 1: 0x12, 2: 0x12, 4: 0x1e },
  'paper-out': { 1: 0x1a, 2: 0x32, 4: 0x72 },
  'cover-open': { 1: 0x1a, 2: 0x16, 4: 0x12 },
}

const DLE = 0x10
const EOT = 0x04

/**
 * A raw TCP printer on 127.0.0.<host>:9100 (the port the network scan probes) that
 * keeps every job it receives. Status queries (DLE EOT n) are kept apart from the job
 * bytes, in `queries`; a connection that carried nothing but queries is no job. With a
 * `status` (a key of PRINTER_STATUS_ANSWERS) the printer answers each query as a printer
 * in that state would; without one it stays silent, as a printer without real-time status.
 */
export class PrinterListener {
  static async start({ status = null } = {}) {
    // Another test run may hold a port; try a few loopback hosts.
    for (let attempt = 0; attempt < 20; attempt++) {
      const host = 20 + Math.floor(Math.random() * 200)
      const listener = new PrinterListener(`127.0.0.${host}`, { status })
      try {
        await listener.listen()
        return listener
      } catch {
        listener.server.close()
      }
    }
    throw new Error('no free loopback address for the printer on port 9100')
  }
  /**
   * A printer that is switched off: nothing listens on its address yet (a print is
   * refused) until `listen()` switches it on.
   */
  static async switchedOff() {
    const probe = await PrinterListener.start()
    await probe.close()
    return new PrinterListener(probe.address)
  }
  constructor(address, { status = null } = {}) {
    this.address = address
    this.jobs = []
    // One entry per status query received: the query's n.
    this.queries = []
    this.waiters = []
    this.setStatus(status)
    this.server = net.createServer((socket) => {
      const job = []
      // Bytes of a query begun at the end of the last chunk (DLE, or DLE EOT).
      let pending = []
      socket.on('data', (chunk) => {
        const bytes = [...pending, ...chunk]
        pending = []
        for (let i = 0; i < bytes.length; i++) {
          if (bytes[i] !== DLE) {
            job.push(bytes[i])
            continue
          }
          if (i + 1 >= bytes.length || (bytes[i + 1] === EOT && i + 2 >= bytes.length)) {
            pending = bytes.slice(i)
            break
          }
          if (bytes[i + 1] !== EOT || bytes[i + 2] < 1 || bytes[i + 2] > 4) {
            job.push(bytes[i])
            continue
          }
          const n = bytes[i + 2]
          this.queries.push(n)
          // A query the table does not name (n = 3) finds nothing wrong.
          if (this.answers) socket.write(Buffer.from([this.answers[n] ?? 0x12]))
          i += 2
        }
      })
      socket.on('error', () => {})
      socket.on('close', () => {
        job.push(...pending)
        // Connection checks and status probes carry no job bytes; only jobs count.
        if (job.length === 0) return
        this.jobs.push(Buffer.from(job))
        this.waiters = this.waiters.filter((w) => !w())
      })
    })
  }
  /** The state the printer answers status queries with from now on; null: no answers. */
  setStatus(status) {
    if (status !== null && !PRINTER_STATUS_ANSWERS[status]) throw new Error(`no status answers for "${status}"`)
    this.status = status
    this.answers = status === null ? null : PRINTER_STATUS_ANSWERS[status]
  }
  listen() {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject)
      this.server.listen(9100, this.address, resolve)
    })
  }
  get printerId() {
    return `network_${this.address}_9100`
  }
  /** Resolves with the first job (counted from `from`) for which `predicate` holds. */
  waitForJob(predicate, from = 0, timeoutMs = 15000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const job = this.jobs.slice(from).find(predicate)
        if (job) {
          clearTimeout(timer)
          resolve(job)
          return true
        }
        return false
      }
      const timer = setTimeout(() => reject(new Error(`no matching print job after ${timeoutMs} ms (${this.jobs.length} jobs)`)), timeoutMs)
      if (!check()) this.waiters.push(check)
    })
  }
  close() {
    return new Promise((resolve) => this.server.close(resolve))
  }
}

export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]

/** Headless Chromium with a fresh profile; null when it is not installed. */
export async function launchChromium(chromium, viewport = { width: 1280, height: 860 }, extraFlags = []) {
  if (!existsSync(CHROMIUM)) return null
  const profile = mkdtempSync(path.join(os.tmpdir(), 'brivex-ui-chromium-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [...CHROMIUM_FLAGS, ...extraFlags],
    viewport,
  })
  const close = async () => {
    await context.close()
    rmSync(profile, { recursive: true, force: true })
  }
  return { context, close }
}

const CONTENT_TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.ico': 'image/vnd.microsoft.icon' }

/**
 * Chromium's flags for pages whose files `serveUiFrom` answers: such a page has no
 * address of its own, and Chromium would refuse its live channel to the loopback agent.
 */
export const SERVED_UI_FLAGS = ['--disable-features=LocalNetworkAccessChecks']

/**
 * Serves the UI's files to every page of `context` from the folder `dist` (a fresh
 * `vite build`) instead of the files embedded in the agent, so a change to the UI can be
 * tried without building the agent again (launch Chromium with SERVED_UI_FLAGS). The API,
 * the live channel and the pass-through still go to the agent.
 */
export async function serveUiFrom(context, dist) {
  await context.route(
    (url) => !/^\/(api|ws|restaurants)(\/|$)/.test(url.pathname),
    (route) => {
      if (route.request().method() !== 'GET') return route.fallback()
      const { pathname } = new URL(route.request().url())
      let file = path.join(dist, path.normalize(pathname).replace(/^(\.\.[/\\])+/, ''))
      if (pathname === '/' || !existsSync(file)) file = path.join(dist, 'index.html')
      const type = CONTENT_TYPES[path.extname(file)] ?? 'application/octet-stream'
      return route.fulfill({ status: 200, contentType: type, body: readFileSync(file) })
    },
  )
}
