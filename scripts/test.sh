#!/usr/bin/env bash
# Sets up, checks the C++ format, builds and runs every test: a normal build, then AddressSanitizer +
# UndefinedBehaviorSanitizer, then ThreadSanitizer for the concurrent modules
# (the tsan preset builds only their tests), then each fuzz target for a short time
# on its corpus (clang-19 build of the modules they drive; see fuzz/README.md).
# Set BRIVEX_TEST_QUICK=1 to run the normal build only; BRIVEX_FUZZ_SECONDS sets the
# time per fuzz target (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

# The format check first: it takes a second and needs no build.
echo "=== format"
scripts/check_format.sh

jobs=$(nproc)
run_preset() {
  local preset=$1
  shift
  echo "=== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== test: $preset"
  ctest --preset "$preset" -j "$jobs" "$@"
}

# The Windows executable for the Wine tests and the installer (MSI) test, which the
# release tests run; the Debian package test packs the release tree itself.
echo "=== build: windows-smoke"
cmake --preset windows-smoke >/dev/null
cmake --build --preset windows-smoke -j "$jobs"

run_preset release
if [[ "${BRIVEX_TEST_QUICK:-0}" != "1" ]]; then
  # The Windows executable and the packages are the same in every preset: once is enough.
  run_preset asan -E "WineSmoke|MsiUnderWine|DebianPackage"
  run_preset tsan
  echo "=== fuzz"
  fuzz/run.sh "${BRIVEX_FUZZ_SECONDS:-30}"
fi
