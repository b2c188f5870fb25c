#!/usr/bin/env python3
"""Soak run of the real agent under load (driven by bench/soak.sh).

Starts the fake platform and the agent, keeps WS_CLIENTS live-channel clients
connected, sends one order every ORDER_INTERVAL seconds through the fake platform
(every tenth one twice, as a platform retry would), serves two loopback TCP printers,
and runs wrk on /api/version and on the UI's index page, all for DURATION seconds. The
agent's resident memory and open descriptors are sampled every second. Afterwards the
print queue is left to drain and the run fails when:
  - memory or descriptors keep growing over the second half of the load,
  - an order was not printed on every printer that should print it, or printed twice,
  - a WebSocket client missed an "order:received" or "order:processed" event, or
    lost its connection,
  - the agent exited.
Only the Python standard library is used; every socket is on loopback.
"""

import argparse
import asyncio
import base64
import json
import multiprocessing
import os
import re
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ORDER_NUM_RE = re.compile(rb"\x1dB\x01(\d+)\x1dB\x00")
EVENT_TYPE_RE = re.compile(rb'"type":"(order:[a-z]+|sse:connection-status)"')
ORDER_ID_RE = re.compile(rb'"orderId":"([^"]*)"')


def log(msg):
    print(f"soak: {msg}", flush=True)


class Printers:
    """Loopback raw-TCP printers that keep count of every ticket they receive."""

    def __init__(self):
        self.jobs = {}  # (printer port, kind, order number) -> count
        self.total = 0
        self.unreadable = 0
        self.servers = []
        self.changed = asyncio.Event()

    async def start(self, count):
        ports = []
        for _ in range(count):
            server = await asyncio.start_server(self._serve, "127.0.0.1", 0)
            self.servers.append(server)
            ports.append(server.sockets[0].getsockname()[1])
        return ports

    async def _serve(self, reader, writer):
        port = writer.get_extra_info("sockname")[1]
        data = b""
        try:
            data = await reader.read(-1)
        finally:
            writer.close()
        if not data:
            return
        match = ORDER_NUM_RE.search(data)
        if not match:
            self.unreadable += 1
            return
        kind = "receipt" if b"TOTAL:" in data else "staff"
        key = (port, kind, int(match.group(1)))
        self.jobs[key] = self.jobs.get(key, 0) + 1
        self.total += 1
        self.changed.set()


class WsClient:
    """A minimal WebSocket client (RFC 6455) that records the order events it gets."""

    def __init__(self, index):
        self.index = index
        self.events = set()  # (type, orderId)
        self.ready = asyncio.Event()
        self.closed = False
        self.close_reason = ""
        self.writer = None

    async def run(self, port):
        try:
            reader, self.writer = await asyncio.open_connection("127.0.0.1", port)
            key = base64.b64encode(os.urandom(16)).decode()
            self.writer.write(
                (
                    f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                    f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n"
                ).encode()
            )
            head = await reader.readuntil(b"\r\n\r\n")
            if not head.startswith(b"HTTP/1.1 101"):
                raise RuntimeError(head.split(b"\r\n")[0].decode(errors="replace"))
            # Frames are cut out of large reads: one await per frame would make the
            # clients, not the agent, the bottleneck.
            buf = bytearray()
            message = b""
            while True:
                chunk = await reader.read(1 << 16)
                if not chunk:
                    raise RuntimeError("connection closed by the agent")
                buf += chunk
                pos = 0
                while len(buf) - pos >= 2:
                    b0, b1 = buf[pos], buf[pos + 1]
                    length, head = b1 & 0x7F, 2
                    if length == 126:
                        if len(buf) - pos < 4:
                            break
                        length, head = int.from_bytes(buf[pos + 2 : pos + 4], "big"), 4
                    elif length == 127:
                        if len(buf) - pos < 10:
                            break
                        length, head = int.from_bytes(buf[pos + 2 : pos + 10], "big"), 10
                    if len(buf) - pos < head + length:
                        break
                    payload = bytes(buf[pos + head : pos + head + length])
                    pos += head + length
                    opcode = b0 & 0x0F
                    if opcode == 0x9:  # ping: answer, or the agent closes us after 60 s
                        self._send(0xA, payload)
                    elif opcode == 0x8:
                        self.close_reason = f"closed by the agent ({payload[:2].hex()})"
                        return
                    elif opcode in (0x1, 0x0):
                        message += payload
                        if b0 & 0x80:
                            self._handle(message)
                            message = b""
                del buf[:pos]
        except (OSError, asyncio.IncompleteReadError, RuntimeError) as e:
            self.close_reason = self.close_reason or f"{type(e).__name__}: {e}"
        finally:
            self.closed = True
            self.ready.set()
            if self.writer:
                self.writer.close()

    def _send(self, opcode, payload):
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.writer.write(bytes([0x80 | opcode, 0x80 | len(payload)]) + mask + masked)

    def _handle(self, text):
        # Thousands of messages a second across the clients: a look at two fields is
        # enough, a full JSON parse would make the clients the bottleneck.
        kind = EVENT_TYPE_RE.search(text)
        if not kind:
            return
        if kind.group(1) == b"sse:connection-status":
            self.ready.set()
            return
        order_id = ORDER_ID_RE.search(text)
        self.events.add((kind.group(1).decode(), order_id.group(1).decode() if order_id else ""))


def ws_worker(conn, port, first, count):
    """One process holding `count` WebSocket clients (the clients would otherwise
    compete with the order sender and the printers for one Python thread)."""

    async def main():
        clients = [WsClient(first + i) for i in range(count)]
        tasks = []
        for i in range(0, count, 50):
            batch = clients[i : i + 50]
            tasks += [asyncio.create_task(c.run(port)) for c in batch]
            try:
                await asyncio.wait_for(asyncio.gather(*(c.ready.wait() for c in batch)), 60)
            except asyncio.TimeoutError:
                pass
        refused = [c for c in clients if c.closed or not c.ready.is_set()]
        conn.send(("ready", count - len(refused), refused[0].close_reason if refused else ""))
        # Wait for the order list, off the loop so that the clients keep reading.
        _, sent, last = await asyncio.to_thread(conn.recv)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if all(("order:processed", last) in c.events for c in clients if not c.closed):
                break
            await asyncio.sleep(0.2)
        missing, example = 0, ""
        for c in clients:
            for order_id in sent:
                for kind in ("order:received", "order:processed"):
                    if (kind, order_id) not in c.events:
                        missing += 1
                        example = example or f"client {c.index} lacks {kind} for {order_id}"
        dropped = [c for c in clients if c.closed]
        conn.send(("result", missing, example, len(dropped), dropped[0].close_reason if dropped else ""))
        for t in tasks:
            t.cancel()

    asyncio.run(main())


def sample(pid):
    rss = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    return rss, fds


def cpu_seconds(pid):
    """User plus system CPU time the process has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def keeps_growing(values, tolerance):
    """True when the last third of `values` sits above the first third by more than
    `tolerance` and the middle third did not fall below the first: a rise that lasts,
    not one spike."""
    if len(values) < 6:
        return False
    n = len(values) // 3
    first, middle, last = values[:n], values[n : 2 * n], values[2 * n :]
    a, b, c = statistics.median(first), statistics.median(middle), statistics.median(last)
    return c > a + tolerance and b >= a


def order_event(num):
    order = {
        "_id": f"soak-{num}",
        "orderNum": num,
        "orderType": "Takeaway",
        "totalPrice": 23.8,
        "items": [
            {
                "product": {"_id": "p1", "name": "Burger"},
                "quantity": 2,
                "name": "Crème Brûlée Burger",
                "price": 9.5,
                "cost": 3,
                "modifiers": [{"modifierId": "m1", "name": "Cheese", "price": 1, "quantity": 1}],
            }
        ],
        "name": "Anna",
        "status": "INPROGRESS",
        "createdAt": "2024-05-01T12:30:00+02:00",
        "restaurant": {"_id": "r1", "businessName": "Brivex Diner", "currency": "EUR", "vat": 19},
    }
    return json.dumps({"type": "ORDER_STATUS", "body": order}).encode()


class OrderSender(threading.Thread):
    """Sends one order every `interval` seconds for `duration` seconds, on its own
    thread so that its pace does not depend on the event loop; every tenth order's
    event is sent twice. Late sends catch up rather than being skipped."""

    def __init__(self, platform_port, interval, duration):
        super().__init__(daemon=True)
        self.port, self.interval, self.duration = platform_port, interval, duration
        self.sent, self.duplicates, self.error = [], 0, ""

    def run(self):
        start = time.monotonic()
        for k in range(int(self.duration / self.interval)):
            delay = start + k * self.interval - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            num = 1001 + k
            body = order_event(num)
            try:
                emit(self.port, body)
                self.sent.append(num)
                if num % 10 == 0:
                    emit(self.port, body)
                    self.duplicates += 1
            except OSError as e:
                self.error = f"order {num}: {e}"
                return


def emit(platform_port, body):
    req = urllib.request.Request(f"http://127.0.0.1:{platform_port}/fake/emit", data=body, method="POST")
    with urllib.request.urlopen(req, timeout=10) as r:
        r.read()


async def wait_for_line(path, pattern, timeout, proc):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return None
        with open(path, errors="replace") as f:
            m = re.search(pattern, f.read())
        if m:
            return m
        await asyncio.sleep(0.1)
    return None


def parse_wrk(text):
    out = {}
    m = re.search(r"Requests/sec:\s+([\d.]+)", text)
    out["rps"] = float(m.group(1)) if m else 0.0
    m = re.search(r"(\d+) requests in", text)
    out["requests"] = int(m.group(1)) if m else 0
    m = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
    out["non2xx"] = int(m.group(1)) if m else 0
    m = re.search(r"Socket errors: (.*)", text)
    out["socket_errors"] = m.group(1).strip() if m else "none"
    return out


async def soak(args):
    work = tempfile.mkdtemp(prefix="brivex-soak-")
    failures = []
    printers = Printers()
    p_receipt, p_staff = await printers.start(2)
    with open(os.path.join(work, "api_config.json"), "w") as f:
        json.dump({"apiKey": "test-api-key", "businessId": "business-1"}, f)
    with open(os.path.join(work, "printers.json"), "w") as f:
        json.dump(
            [
                {"printerId": f"network_127.0.0.1_{p_receipt}", "friendlyName": "Counter", "isActive": True,
                 "purposes": ["receipt", "staff"], "printSettings": {"paperWidth": 80}},
                {"printerId": f"network_127.0.0.1_{p_staff}", "friendlyName": "Kitchen", "isActive": True,
                 "purposes": ["staff"], "printSettings": {"paperWidth": 58}},
            ],
            f,
        )
    expected_per_order = [(p_receipt, "receipt"), (p_receipt, "staff"), (p_staff, "staff")]

    platform_log = open(os.path.join(work, "platform.log"), "w")
    platform = subprocess.Popen(
        [args.platform, "--port", str(args.platform_port)],
        stdin=subprocess.PIPE, stdout=platform_log, stderr=subprocess.STDOUT,
    )
    agent_log_path = os.path.join(work, "agent.log")
    agent_log = open(agent_log_path, "w")
    agent = subprocess.Popen(
        [args.agent, "-console", "-port=0", f"-config-dir={work}"], stdout=agent_log, stderr=subprocess.STDOUT
    )
    procs = [agent, platform]
    workers = []
    try:
        m = await wait_for_line(agent_log_path, r"listening on http://localhost:(\d+)", 30, agent)
        if not m:
            raise SystemExit(f"soak: the agent did not start (log {agent_log_path})")
        port = int(m.group(1))
        if not await wait_for_line(agent_log_path, r"SSE connected", 30, agent):
            raise SystemExit(f"soak: the agent did not connect to the fake platform (log {agent_log_path})")
        log(f"agent pid {agent.pid} on port {port}; printers on {p_receipt} (receipt+staff), {p_staff} (staff)")
        rss0, fds0 = sample(agent.pid)
        log(f"idle: RSS {rss0} KiB, {fds0} descriptors")

        ctx = multiprocessing.get_context("spawn")
        workers = []
        share = -(-args.ws_clients // args.ws_workers)
        for first in range(0, args.ws_clients, share):
            parent, child = ctx.Pipe()
            proc = ctx.Process(target=ws_worker, args=(child, port, first, min(share, args.ws_clients - first)))
            proc.daemon = True
            proc.start()
            workers.append((proc, parent))
        connected = 0
        for _, conn in workers:
            _, n, reason = await asyncio.to_thread(conn.recv)
            connected += n
            if reason:
                failures.append(f"WebSocket clients could not connect: {reason}")
        rss_ws, fds_ws = sample(agent.pid)
        log(f"{connected} WebSocket clients connected: RSS {rss_ws} KiB, {fds_ws} descriptors")

        wrk_cmds = [
            ["wrk", "-t1", f"-c{args.wrk_connections}", f"-d{args.duration}s", f"http://127.0.0.1:{port}/api/version"],
            ["wrk", "-t1", f"-c{args.wrk_connections}", f"-d{args.duration}s", f"http://127.0.0.1:{port}/"],
        ]
        wrk = [await asyncio.create_subprocess_exec(*c, stdout=asyncio.subprocess.PIPE) for c in wrk_cmds]

        samples = []  # (seconds since load start, rss KiB, fds)
        sender = OrderSender(args.platform_port, args.order_interval, args.duration)
        start = time.monotonic()
        cpu_start = cpu_seconds(agent.pid)
        sender.start()
        next_sample = start
        while time.monotonic() < start + args.duration and agent.poll() is None:
            samples.append((time.monotonic() - start, *sample(agent.pid)))
            next_sample += 1
            await asyncio.sleep(max(0.0, next_sample - time.monotonic()))
        await asyncio.to_thread(sender.join)
        load_seconds = time.monotonic() - start
        cpu_load = cpu_seconds(agent.pid) - cpu_start if agent.poll() is None else 0.0
        machine_load = os.getloadavg()[0]
        sent, duplicates = sender.sent, sender.duplicates
        if sender.error:
            failures.append(f"sending orders failed: {sender.error}")
        wrk_results = []
        for proc in wrk:
            out, _ = await proc.communicate()
            wrk_results.append(parse_wrk(out.decode(errors="replace")))
        rss_end, fds_end = sample(agent.pid) if agent.poll() is None else (0, 0)

        # The queue task prints one order per tick: let the backlog drain.
        expected = len(sent) * len(expected_per_order)
        drain_start = time.monotonic()
        drain_limit = args.drain_timeout
        while time.monotonic() - drain_start < drain_limit and agent.poll() is None:
            done = sum(1 for n in sent for (p, k) in expected_per_order if printers.jobs.get((p, k, n), 0) >= 1)
            if done >= expected:
                break
            printers.changed.clear()
            try:
                await asyncio.wait_for(printers.changed.wait(), 2)
            except asyncio.TimeoutError:
                pass
        drain_seconds = time.monotonic() - drain_start
        rss_drained, fds_drained = sample(agent.pid) if agent.poll() is None else (0, 0)
        # The clients wait for the last order's events (broadcast right after its last
        # print), then count what they missed.
        missing, missing_example, dropped, dropped_reason = 0, "", 0, ""
        for _, conn in workers:
            conn.send(("finish", [f"soak-{n}" for n in sent], f"soak-{sent[-1]}" if sent else ""))
        for _, conn in workers:
            _, m, example, d, reason = await asyncio.to_thread(conn.recv)
            missing += m
            missing_example = missing_example or example
            dropped += d
            dropped_reason = dropped_reason or reason
        hwm = 0
        if agent.poll() is None:
            with open(f"/proc/{agent.pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        hwm = int(line.split()[1])

        # ---- verdict ----
        if agent.poll() is not None:
            failures.append(f"the agent exited with status {agent.returncode}")
        lost = [n for n in sent if any(printers.jobs.get((p, k, n), 0) == 0 for (p, k) in expected_per_order)]
        doubled = sorted({n for (p, k, n), c in printers.jobs.items() if c > 1})
        stray = sorted({n for (p, k, n) in printers.jobs if n not in set(sent)})
        if lost:
            failures.append(f"{len(lost)} orders not printed everywhere (first: {lost[:5]})")
        if doubled:
            failures.append(f"{len(doubled)} orders printed twice (first: {doubled[:5]})")
        if stray or printers.unreadable:
            failures.append(f"{len(stray)} tickets for unknown orders, {printers.unreadable} unreadable tickets")
        if dropped:
            failures.append(f"{dropped} WebSocket clients lost their connection: {dropped_reason}")
        if missing:
            failures.append(f"{missing} order events missed by WebSocket clients ({missing_example})")
        second_half = [s for s in samples if s[0] >= load_seconds / 2]
        rss_half = [s[1] for s in second_half]
        fds_half = [s[2] for s in second_half]
        if rss_half and keeps_growing(rss_half, max(4096, rss_half[0] * 0.05)):
            failures.append(f"resident memory keeps growing over the second half: {rss_half[0]} -> {rss_half[-1]} KiB")
        if fds_half and keeps_growing(fds_half, 8):
            failures.append(f"open descriptors keep growing over the second half: {fds_half[0]} -> {fds_half[-1]}")

        # ---- report ----
        print()
        print(f"Soak: {load_seconds:.0f} s of load, {args.ws_clients} WebSocket clients, one order every "
              f"{args.order_interval * 1000:.0f} ms, wrk {args.wrk_connections} connections on each of two paths")
        print(f"  agent CPU during load  {cpu_load:.1f} s in {load_seconds:.0f} s "
              f"({100 * cpu_load / load_seconds:.0f} % of one core); machine load average {machine_load:.1f} "
              f"on {os.cpu_count()} cores")
        print(f"  orders sent            {len(sent)} (+{duplicates} repeated events)")
        print(f"  tickets printed        {printers.total} of {expected} expected; lost orders {len(lost)}, "
              f"doubled {len(doubled)}")
        print(f"  queue drained in       {drain_seconds:.1f} s after the load")
        print(f"  WebSocket clients      {connected - dropped} of {args.ws_clients} connected at the end; "
              f"missed order events {missing}")
        for label, r in zip(("GET /api/version", "GET / (index.html)"), wrk_results):
            print(f"  wrk {label:<20} {r['requests']} requests, {r['rps']:.0f}/s, non-2xx/3xx {r['non2xx']}, "
                  f"socket errors: {r['socket_errors']}")
        if samples:
            rss = [s[1] for s in samples]
            fds = [s[2] for s in samples]
            print(f"  resident memory (KiB)  idle {rss0}, with clients {rss_ws}, load start {rss[0]}, "
                  f"second half {rss_half[0] if rss_half else '-'} -> {rss_half[-1] if rss_half else '-'}, "
                  f"load end {rss_end}, drained {rss_drained}, peak {hwm}")
            print(f"  descriptors            idle {fds0}, with clients {fds_ws}, load min {min(fds)} max {max(fds)}, "
                  f"second half {fds_half[0] if fds_half else '-'} -> {fds_half[-1] if fds_half else '-'}, "
                  f"drained {fds_drained}")
        with open(os.path.join(args.out, "soak-samples.csv"), "w") as f:
            f.write("seconds,rss_kib,fds\n")
            for t, r, d in samples:
                f.write(f"{t:.1f},{r},{d}\n")
        print(f"  samples                {os.path.join(args.out, 'soak-samples.csv')}; logs in {work}")
    finally:
        for proc, _ in workers:
            proc.terminate()
        for p in procs:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in procs:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        for s in printers.servers:
            s.close()

    if failures:
        print("FAILED:")
        for f in failures:
            print(f"  - {f}")
        return 1
    print("PASSED")
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--agent", required=True)
    ap.add_argument("--platform", required=True)
    ap.add_argument("--platform-port", type=int, required=True)
    ap.add_argument("--duration", type=int, default=60)
    ap.add_argument("--ws-clients", type=int, default=500)
    ap.add_argument("--order-interval", type=float, default=0.1)
    ap.add_argument("--wrk-connections", type=int, default=8)
    ap.add_argument("--ws-workers", type=int, default=4, help="processes holding the WebSocket clients")
    ap.add_argument("--drain-timeout", type=float, default=600)
    ap.add_argument("--out", default=".")
    args = ap.parse_args()
    sys.exit(asyncio.run(soak(args)))


if __name__ == "__main__":
    main()
