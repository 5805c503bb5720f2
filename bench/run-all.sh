#!/usr/bin/env bash
# Runs every benchmark of bench/ once, one after the other, and fails when one fails.
# --tiny: each at a tiny size and one run, seconds each, its output shown only when it fails, to
# show that every bench still runs (CI runs it so); no figure is judged and none means anything at
# that size. Without it, each runs at its own defaults, one after the other: hours.
# A script of bench/ that is not listed here fails the run, so that a new bench is not left out.
# Usage: bench/run-all.sh [--tiny]   (build first: bash tools/setup.sh)
set -uo pipefail
cd "$(dirname "$0")/.."
tiny=0
case "${1:-}" in
  --tiny) tiny=1 ;;
  "") ;;
  *) echo "usage: $0 [--tiny]" >&2; exit 2 ;;
esac

# name | tiny command (the script and its arguments, environment first)
benches=(
  "download_ratio.sh|--tiny --dir build"
  "run-devicebridge.sh|1 4 10"
  "run-download-killloop.sh|build 2"
  "run-installedapps.sh|1 5 10 20"
  "run-lists.sh|SAMPLE_S=10 1 40"
  "run-operationqueue.sh|1 3"
  "run-package.sh|1 31"
  "run-quit.sh|QUIT_AFTER_S=0 1 --quiet-only"
  "run-replybounds.sh|PROGRAM_S=2 1"
  "run-startup.sh|QUIT_RUNS=1 QUIT_AFTER_S=1 1"
  "run-wire.sh|--size 2 --small 1 --apps 10 --runs 1 --contended 1"
)
# Sourced by the others, not run.
helpers=" demo-env.sh load-env.sh run-all.sh "

status=0
for script in bench/*.sh; do
  name=${script#bench/}
  [[ $helpers == *" $name "* ]] && continue
  printf '%s\n' "${benches[@]}" | grep -q "^$name|" || { echo "bench/run-all.sh does not list $name" >&2; status=1; }
done

log=$(mktemp "${TMPDIR:-/tmp}/quillon-benches.XXXXXX")
trap 'rm -f "$log"' EXIT
total_start=$(date +%s)
for entry in "${benches[@]}"; do
  name=${entry%%|*}
  read -ra words <<<"${entry#*|}"
  settings=()
  args=()
  for word in "${words[@]}"; do
    if [ ${#args[@]} -eq 0 ] && [[ $word == [A-Z_]*=* ]]; then settings+=("$word"); else args+=("$word"); fi
  done
  [ "$tiny" = 1 ] || { settings=(); args=(); }
  shown="${settings[*]} $name ${args[*]}"
  shown=${shown# }
  start=$(date +%s)
  if [ "$tiny" = 1 ]; then
    # Quiet unless it fails.
    env "${settings[@]}" bash "bench/$name" "${args[@]}" >"$log" 2>&1 </dev/null
  else
    echo "== bench/$name"
    bash "bench/$name" </dev/null
  fi
  code=$?
  if [ "$code" = 0 ]; then
    echo "ok   ${shown% } ($(($(date +%s) - start)) s)"
  else
    echo "FAIL ${shown% } (exit status $code after $(($(date +%s) - start)) s)"
    [ "$tiny" = 1 ] && cat "$log"
    status=1
  fi
done
echo "benches: $(($(date +%s) - total_start)) s"
exit "$status"
