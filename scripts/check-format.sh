#!/usr/bin/env bash
# Fails when a C++ file git tracks differs from .clang-format (with Debian 12's clang-format 14,
# which scripts/install-deps.sh installs), naming each such file; `cmake --build build --target
# format` applies the format. Exit status 77 (skipped) outside a git checkout or without it.
set -euo pipefail
cd "$(dirname "$0")/.."
cf=$(command -v clang-format-14 || true)
if [ -z "$cf" ]; then
  echo "needs clang-format-14 (scripts/install-deps.sh installs it)"
  exit 77
fi
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "not a git checkout: no list of the sources to check"
  exit 77
fi
mapfile -d '' files < <(git ls-files -z '*.cpp' '*.h')
# One warning line a place that differs: "file:line:col: error: code should be clang-formatted".
drift=$("$cf" --style=file --dry-run "${files[@]}" 2>&1 | sed -n 's/^\(.*\):[0-9]*:[0-9]*: .*code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$drift" ]; then
  echo "$drift"
  echo "$(echo "$drift" | wc -l) of ${#files[@]} files differ from .clang-format: cmake --build build --target format"
  exit 1
fi
echo "all ${#files[@]} C++ files match .clang-format"
