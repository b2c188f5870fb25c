#!/usr/bin/env bash
# Soak of the real agent under load, over loopback only (see bench/soak.py for what
# it checks):
#   500 WebSocket clients on /ws, one order every 100 ms from the fake platform to two
#   loopback TCP printers, wrk on /api/version and on the UI's index page, for 60 s;
#   resident memory and open descriptors sampled every second.
#
#   bench/soak.sh [SECONDS]            default 60
#
# Settings (environment): WS_CLIENTS (500), WS_WORKERS (4 processes hold the clients),
# ORDER_INTERVAL (0.1 s), WRK_CONNECTIONS (8 per path), PLATFORM_PORT (17800: the fake
# platform's port, built into the agent as its platform address), BUILD (build/soak).
# Exits non-zero when the run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

DURATION=${1:-60}
BUILD=${BUILD:-build/soak}
PLATFORM_PORT=${PLATFORM_PORT:-17800}

# The platform address is a build setting: this tree points the agent at the fake one.
# Tests are configured (the fake platform shares their support code), not built.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIVEX_WERROR=ON \
  -DBRIVEX_BUILD_TESTS=ON -DBRIVEX_BUILD_BENCH=OFF -DBRIVEX_BUILD_TOOLS=ON \
  -DBRIVEX_API_BASE_URL="http://127.0.0.1:$PLATFORM_PORT" >/dev/null
ninja -C "$BUILD" -j "$(nproc)" brivex-printer fake-platform >/dev/null

# 500 clients, the agent's own descriptors and wrk's connections in one process tree.
ulimit -n 4096 2>/dev/null || true

exec python3 bench/soak.py --agent "$BUILD/src/brivex-printer" --platform "$BUILD/tools/fake-platform" \
  --platform-port "$PLATFORM_PORT" --duration "$DURATION" --ws-clients "${WS_CLIENTS:-500}" \
  --order-interval "${ORDER_INTERVAL:-0.1}" --wrk-connections "${WRK_CONNECTIONS:-8}" \
  --ws-workers "${WS_WORKERS:-4}" --out "$BUILD"
