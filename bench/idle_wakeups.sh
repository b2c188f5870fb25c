#!/usr/bin/env bash
# Wake-ups per second of an idle agent: the context switches (voluntary and involuntary)
# of all its threads, read from /proc/PID/task/*/status at the start and the end of a
# window, divided by the window's length. Two states:
#   - not connected: no credentials stored, nobody using the API;
#   - connected and idle: the order stream open to tools/fake-platform on loopback, no
#     orders, no browser.
# Builds a tree of its own (BUILD, default build/wakeups) whose platform address is the
# fake platform's (127.0.0.1:PORT). WINDOW seconds per state (default 20), after SETTLE
# seconds of quiet (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build/wakeups}
WINDOW=${WINDOW:-20}
SETTLE=${SETTLE:-3}
PORT=${PORT:-17811}

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIVEX_WERROR=ON \
  -DBRIVEX_API_BASE_URL="http://127.0.0.1:$PORT" >/dev/null
ninja -C "$BUILD" -j2 brivex-printer fake-platform >/dev/null

dir=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

# Sum of the context switches of every thread of process $1.
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ {n += $2} END {print n + 0}'
}

# Wake-ups per second of process $1 over the window.
measure() {
  local pid=$1 before after
  sleep "$SETTLE"
  before=$(switches "$pid")
  sleep "$WINDOW"
  after=$(switches "$pid")
  awk -v a="$before" -v b="$after" -v w="$WINDOW" 'BEGIN {printf "%.2f", (b - a) / w}'
}

start_agent() {
  local config=$1
  "$BUILD/src/brivex-printer" -console -port=0 -config-dir="$config" 2>"$config/agent.log" &
  agent=$!
  pids+=("$agent")
  api=""
  for _ in $(seq 100); do
    api=$(grep -o 'listening on http://localhost:[0-9]*' "$config/agent.log" | grep -o '[0-9]*$' || true)
    [[ -n "$api" ]] && break
    sleep 0.1
  done
  [[ -n "$api" ]] || { echo "agent did not start"; cat "$config/agent.log"; exit 1; }
}

stop_agent() {
  kill "$agent"
  wait "$agent" 2>/dev/null || true
}

# Not connected.
mkdir -p "$dir/idle"
start_agent "$dir/idle"
echo "not connected:      $(measure "$agent") wake-ups/s  (threads: $(ls /proc/"$agent"/task | wc -l))"
stop_agent

# Connected to the fake platform and idle.
mkfifo "$dir/platform.in"
"$BUILD/tools/fake-platform" --port "$PORT" <"$dir/platform.in" >"$dir/platform.log" 2>&1 &
pids+=("$!")
exec 3>"$dir/platform.in"
mkdir -p "$dir/connected"
echo '{"apiKey":"test-api-key","businessId":"business-1"}' >"$dir/connected/api_config.json"
start_agent "$dir/connected"
for _ in $(seq 100); do
  curl -s "http://127.0.0.1:$api/api/sse/status" | grep -q '"connected":true' && break
  sleep 0.1
done
curl -s "http://127.0.0.1:$api/api/sse/status" | grep -q '"connected":true' || {
  echo "agent did not connect"
  cat "$dir/connected/agent.log"
  exit 1
}
echo "connected and idle: $(measure "$agent") wake-ups/s  (threads: $(ls /proc/"$agent"/task | wc -l))"
stop_agent
exec 3>&-
