#!/usr/bin/env bash
# Fails when a library includes a header of a library above it. The libraries, from the
# ground up: each may include its own headers and those of the folders before it.
# Usage: tools/checklayers.sh [source folder]
set -u
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
layers=(core device install store browser shell)

declare -A owner # header file name -> the layer folder that holds it
for layer in "${layers[@]}"; do
  for header in "$root/$layer"/*.h; do
    [ -e "$header" ] && owner[$(basename "$header")]=$layer
  done
done

status=0
for ((i = 0; i < ${#layers[@]}; i++)); do
  layer=${layers[i]}
  for file in "$root/$layer"/*.cpp "$root/$layer"/*.h; do
    [ -e "$file" ] || continue
    while IFS= read -r line; do
      name=${line#*\"}
      name=${name%%\"*}
      target=${owner[$name]:-}
      [ -n "$target" ] || continue # Qt, the system, the device libraries' headers
      for ((j = i + 1; j < ${#layers[@]}; j++)); do
        if [ "${layers[j]}" = "$target" ]; then
          echo "$layer/$(basename "$file") includes $target/$name, a library above it"
          status=1
        fi
      done
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file")
  done
done
[ $status -eq 0 ] && echo "includes run one way: ${layers[*]}"
exit $status
