#!/usr/bin/env bash
# Formats the C++ sources with clang-format and the committed .clang-format.
#   scripts/format.sh           rewrite every file in place
#   scripts/format.sh --check   change nothing; fail listing the files that differ
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' \
  'tools/*.cpp' 'tools/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
case "${1:-}" in
  "") clang-format -i -- "${files[@]}" ;;
  --check)
    if ! clang-format --dry-run -Werror -- "${files[@]}" 2>/dev/null; then
      for f in "${files[@]}"; do
        clang-format --dry-run -Werror -- "$f" >/dev/null 2>&1 || echo "format: $f differs from .clang-format"
      done
      echo "format: run bash scripts/format.sh to rewrite them" >&2
      exit 1
    fi
    ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac
