#!/usr/bin/env bash
# Formats the tree's C and C++ with .clang-format and Debian's clang-format
# 14: every tracked .c, .cpp and .h file (the tree holds no generated or
# third-party sources, and the fuzz corpora are data). With --check, changes
# nothing and fails when a file would change.
# Usage: scripts/format.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format-14 >/dev/null ||
  { echo "scripts/format.sh needs clang-format-14 (apt-get install clang-format-14)" >&2; exit 2; }
mode=(-i)
[ "${1:-}" = "--check" ] && mode=(--dry-run -Werror)
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 -n 32 -P "$(nproc)" clang-format-14 "${mode[@]}"
