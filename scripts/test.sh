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
# Each stage says how long it took, so a slow one shows in CI's output.
stage() {
  local name=$1 started=$SECONDS
  shift
  echo "=== $name"
  "$@"
  echo "=== $name: $((SECONDS - started)) s"
}
run_preset() {
  local preset=$1
  shift
  cmake --preset "$preset" >/dev/null
  # Only what the tests run (not the benchmarks).
  stage "build: $preset" cmake --build --preset "$preset" -j "$jobs" --target brivex_test_deps
  stage "test: $preset" ctest --preset "$preset" -j "$jobs" "$@"
}

# The Windows executable for the Wine tests and the installer (MSI) test, which the
# release tests run; the Debian package test packs the release tree itself.
cmake --preset windows-smoke >/dev/null
stage "build: windows-smoke" cmake --build --preset windows-smoke -j "$jobs"

run_preset release
if [[ "${BRIVEX_TEST_QUICK:-0}" != "1" ]]; then
  # The Windows executable and the packages are the same in every preset: the asan preset
  # leaves their tests out.
  run_preset asan
  run_preset tsan
  stage "fuzz" fuzz/run.sh "${BRIVEX_FUZZ_SECONDS:-30}"
fi
