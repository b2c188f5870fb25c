#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz": clang-19, ASan + UBSan, libFuzzer) and runs
# each for a fixed time on its committed corpus.
#
#   fuzz/run.sh [SECONDS] [TARGET...]     default: 30 seconds, every target
#
# New inputs go to build/fuzz/corpus/<target> (the committed seeds in fuzz/corpus are
# only read), crashes to build/fuzz/artifacts/<target>/, the full output to
# build/fuzz/logs/<target>.log. Extra libFuzzer flags: FUZZ_FLAGS="-jobs=2 -workers=2".
# Exits non-zero when a target finds a crash or a broken property.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
shift || true
if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  targets=()
  for f in fuzz/*_fuzz.cpp; do
    n=$(basename "$f" .cpp)
    targets+=("${n%_fuzz}")
  done
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

out=build/fuzz
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for t in "${targets[@]}"; do
  bin=$out/fuzz/${t}_fuzz
  [[ -x $bin ]] || { echo "fuzz: no target '$t'" >&2; exit 2; }
  mkdir -p "$out/corpus/$t" "$out/artifacts/$t" "$out/logs"
  flags=(-max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048
         -artifact_prefix="$out/artifacts/$t/")
  [[ -f fuzz/$t.dict ]] && flags+=(-dict="fuzz/$t.dict")
  # shellcheck disable=SC2086
  if "$bin" "${flags[@]}" ${FUZZ_FLAGS:-} "$out/corpus/$t" "fuzz/corpus/$t" >"$out/logs/$t.log" 2>&1; then
    result=ok
  else
    result=FAILED
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/logs/$t.log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/logs/$t.log" | tail -1)
  echo "fuzz: $t: $result, ${runs:-?} inputs in ${seconds} s (${speed:-?}/s); log $out/logs/$t.log"
  if [[ $result != ok ]]; then
    grep -E "ERROR|property failed|runtime error|Test unit written" "$out/logs/$t.log" | head -20 >&2 || true
  fi
done
exit $status
