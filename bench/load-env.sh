# Sourced by the bench scripts that measure quiet and with every core busy: the median of the
# numbers on standard input, the 1-minute load average, and busy loops started and stopped.

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
load_average() { cut -d' ' -f1 /proc/loadavg; }

busy_pids=()
# start_busy N: N busy loops (one per core when N is empty), until stop_busy.
start_busy() {
  local k
  for ((k = 0; k < ${1:-$(nproc)}; k++)); do
    (while :; do :; done) &
    busy_pids+=($!)
  done
}
stop_busy() {
  local pid
  for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy_pids=()
}
