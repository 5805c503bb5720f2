#!/usr/bin/env bash
# Fails when a C or C++ file of the tree differs from what .clang-format makes of it, and
# names the places. Format the lines you change with `git clang-format`.
# Usage: tools/checkformat.sh <clang-format program> [source folder]
set -u
program=$1
root=${2:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 2
find . \( -path './build*' -o -path './.git' \) -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print0 \
  | sort -z | xargs -0 "$program" --dry-run -Werror 2>&1 | grep -E '^\./.*: (warning|error):' && exit 1
exit 0
