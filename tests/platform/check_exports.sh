#!/usr/bin/env bash
# check_exports.sh <library> <names file>: fails listing every name of the file (one a
# line, # comments) that the library does not export as a defined dynamic symbol.
set -euo pipefail
lib=$1
names=$2
[ -f "$lib" ] || { echo "missing library: $lib"; exit 1; }
exported=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
missing=0
while read -r name; do
  name=${name%%#*}
  name=$(echo "$name" | tr -d '[:space:]')
  [ -z "$name" ] && continue
  if ! grep -qxF "$name" <<<"$exported"; then
    echo "not exported by $(basename "$(dirname "$lib")")/$(basename "$lib"): $name"
    missing=1
  fi
done <"$names"
[ $missing -eq 0 ] && echo "all names of $(basename "$names") exported by $lib"
exit $missing
