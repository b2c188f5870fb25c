#!/usr/bin/env bash
# Sets up, builds (release) and starts the agent in console mode.
# Extra arguments go to the agent, e.g. scripts/run.sh -port=9701
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target brivex-printer
exec build/release/src/brivex-printer -console "$@"
