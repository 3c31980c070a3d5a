#!/usr/bin/env bash
# Formats the C++ sources with clang-format and the committed .clang-format, and
# the page (frontend/) with Prettier and frontend/.prettierrc.json.
#   scripts/format.sh           rewrite every file in place
#   scripts/format.sh --check   change nothing; fail listing the files that differ
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' \
  'tools/*.cpp' 'tools/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
# Run in frontend/ so that Prettier finds its config and frontend/.prettierignore.
prettier() { (cd frontend && node_modules/.bin/prettier "$@" .); }
[[ -x frontend/node_modules/.bin/prettier ]] || { echo "format: Prettier is missing: run bash scripts/setup.sh" >&2; exit 1; }
case "${1:-}" in
  "")
    clang-format -i -- "${files[@]}"
    prettier --write --log-level warn
    ;;
  --check)
    differ=0
    if ! clang-format --dry-run -Werror -- "${files[@]}" 2>/dev/null; then
      for f in "${files[@]}"; do
        clang-format --dry-run -Werror -- "$f" >/dev/null 2>&1 || echo "format: $f differs from .clang-format"
      done
      differ=1
    fi
    # --list-different exits 1 when a file differs, 2 when Prettier itself fails.
    status=0
    page=$(prettier --list-different) || status=$?
    case $status in
      0) ;;
      1)
        for f in $page; do echo "format: frontend/$f differs from frontend/.prettierrc.json"; done
        differ=1
        ;;
      *) echo "format: Prettier failed on frontend/" >&2; exit 1 ;;
    esac
    if ((differ)); then
      echo "format: run bash scripts/format.sh to rewrite them" >&2
      exit 1
    fi
    ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac
