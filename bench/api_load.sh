#!/usr/bin/env bash
# Load figures of the local API, measured on the real executable over loopback:
#   - requests per second (wrk) for GET /api/version and for a UI file, at 1 and 64
#     concurrent connections, plain and with gzip accepted;
#   - the agent's resident memory idle, at its peak under that load, and with 200
#     live-channel clients connected;
#   - the time for one broadcast to reach 200 WebSocket clients (Google Benchmark).
# Builds an optimised tree of its own (BUILD, default build/api-release).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build/api-release}
DURATION=${DURATION:-10s}

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIVEX_BUILD_TOOLS=OFF >/dev/null
ninja -C "$BUILD" -j2 brivex-printer api_broadcast_bench >/dev/null

dir=$(mktemp -d)
"$BUILD/src/brivex-printer" -console -port=0 -config-dir="$dir" 2>"$dir/agent.log" &
pid=$!
cleanup() {
  exec 3>&- 2>/dev/null || true
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

port=""
for _ in $(seq 100); do
  port=$(grep -o 'listening on http://localhost:[0-9]*' "$dir/agent.log" | grep -o '[0-9]*$' || true)
  [[ -n "$port" ]] && break
  sleep 0.1
done
[[ -n "$port" ]] || { echo "agent did not start"; cat "$dir/agent.log"; exit 1; }

status() { awk -v k="$1:" '$1 == k {print $2 " " $3}' "/proc/$pid/status"; }
echo "agent pid $pid on port $port"
echo "RSS idle: $(status VmRSS)"

run_wrk() {
  local path=$1 conns=$2 label=$3
  shift 3
  local threads=$((conns > 1 ? 2 : 1))
  local rps
  rps=$(wrk -t "$threads" -c "$conns" -d "$DURATION" "$@" "http://127.0.0.1:$port$path" | awk '/Requests\/sec/ {print $2}')
  printf '%-34s %4d connections: %12s requests/s\n' "$label" "$conns" "$rps"
}
for conns in 1 64; do
  run_wrk /api/version "$conns" "GET /api/version"
  run_wrk / "$conns" "GET / (index.html, plain)"
  run_wrk / "$conns" "GET / (index.html, gzip)" -H "Accept-Encoding: gzip"
done
echo "RSS after load: $(status VmRSS), peak: $(status VmHWM)"

mkfifo "$dir/hold"
"$BUILD/bench/api_broadcast_bench" --hold-ws="$port:200" <"$dir/hold" >"$dir/hold.out" &
exec 3>"$dir/hold"
for _ in $(seq 200); do
  grep -q ready "$dir/hold.out" 2>/dev/null && break
  sleep 0.1
done
echo "RSS with 200 WebSocket clients: $(status VmRSS), peak: $(status VmHWM)"
exec 3>&-

"$BUILD/bench/api_broadcast_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
