#!/usr/bin/env bash
# A developer's quick start: sets up, builds (release) and starts the agent in console
# mode on a configuration directory of its own under the build tree (build/release/run),
# never the system's: the printers, credentials and journal of the installed service stay
# untouched, and the test command finds the machine as it was.
# Extra arguments go to the agent, e.g. scripts/run.sh -port=9701 (a -config-dir of
# your own replaces the build tree's).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target brivex-printer

config_dir="$PWD/build/release/run"
for arg in "$@"; do
  case "$arg" in
    -config-dir | --config-dir | -config-dir=* | --config-dir=*) config_dir="" ;;
  esac
done
if [[ -n "$config_dir" ]]; then
  mkdir -p "$config_dir"
  echo "run.sh: configuration directory $config_dir"
  set -- "-config-dir=$config_dir" "$@"
fi
exec build/release/src/brivex-printer -console "$@"
