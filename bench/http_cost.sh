#!/usr/bin/env bash
# Instructions the agent spends per GET /api/version request, counted by callgrind: a
# figure that stays put on a busy machine, where requests per second do not. Starts the
# given executable (default: the release build's) under callgrind on a loopback port,
# counts only while wrk runs against it, and prints instructions per request.
#   usage: bench/http_cost.sh [EXECUTABLE]
# Env: CONNS=8 DURATION=5s PORT=18091 PATH_UNDER_TEST=/api/version
set -euo pipefail
cd "$(dirname "$0")/.."
AGENT=${1:-build/release/src/brivex-printer}
CONNS=${CONNS:-8}
DURATION=${DURATION:-5s}
PORT=${PORT:-18091}
TARGET=${PATH_UNDER_TEST:-/api/version}
for tool in valgrind callgrind_control wrk curl; do
  command -v "$tool" >/dev/null || { echo "error: $tool not installed (apt-get install -y valgrind wrk curl)" >&2; exit 2; }
done
[[ -x "$AGENT" ]] || { echo "error: no executable at $AGENT" >&2; exit 2; }

dir=$(mktemp -d)
valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$dir/cg.out" \
  "$AGENT" -console -port="$PORT" -config-dir="$dir" 2>"$dir/agent.log" &
pid=$!
cleanup() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [[ -n "${KEEP:-}" ]] && echo "kept $dir" || rm -rf "$dir"
}
trap cleanup EXIT

for _ in $(seq 600); do
  curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$PORT$TARGET" && break
  sleep 0.1
done
callgrind_control -i on "$pid" >/dev/null 2>&1
requests=$(wrk -t1 -c"$CONNS" -d"$DURATION" "http://127.0.0.1:$PORT$TARGET" | awk '/requests in/ {print $1}')
callgrind_control -d "$pid" >/dev/null 2>&1
sleep 1
instructions=$(cat "$dir"/cg.out* | awk '/^summary:/ {s += $2} END {print s + 0}')
echo "GET $TARGET over $CONNS connections: $requests requests, $instructions instructions," \
  "$((instructions / (requests > 0 ? requests : 1))) per request"
