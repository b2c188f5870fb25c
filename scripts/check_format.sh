#!/usr/bin/env bash
# Checks that every C++ source the repository tracks is formatted as .clang-format says
# (Debian's clang-format). Lists the files that drift and fails; with --fix, formats them.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.cc')
if [[ "${1:-}" == "--fix" ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi
# One run over every file; each drift is reported as "<file>:<line>:<col>: error: ...".
mapfile -t drift < <(clang-format --dry-run "${files[@]}" 2>&1 | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: \(error\|warning\): .*/\1/p' | sort -u)
if ((${#drift[@]})); then
  echo "format: these files differ from .clang-format (scripts/check_format.sh --fix formats them):"
  printf '  %s\n' "${drift[@]}"
  exit 1
fi
echo "format: ${#files[@]} files follow .clang-format"
