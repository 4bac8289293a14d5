#!/usr/bin/env bash
# Loads a realistic .vdf (time ascending at 1 kHz, four float fields, 52 bytes a record) of 10 million
# and of 100 million records, side by side with `cat FILE > /dev/null` of the same file (page cache
# warm), through TMemTable::LoadFile and `vdftool info`; pandas.read_csv of the same data as CSV at
# 10 million. Prints medians of alternating runs, the ratios and memory per record.
#   bench/datatable/run_load_bench.sh BUILD_DIR [WORK_DIR] [RUNS] [COUNTS...]
# WORK_DIR (default: a fresh temporary folder) keeps the generated files between runs when given;
# 100 million records take 5.2 GB there. RUNS defaults to 5, COUNTS to "10000000 100000000".
set -euo pipefail
build=${1:?build directory holding bench/datatable/vdf_load_bench and tools/vdftool/vdftool}
work=${2:-}
runs=${3:-5}
shift $(( $# < 3 ? $# : 3 ))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000000 100000000)
bench="$build/bench/datatable/vdf_load_bench"
vdftool="$build/tools/vdftool/vdftool"
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
# Wall seconds, CPU seconds (user + system) and peak RSS (KB) of a command, on one line.
timed() {
  /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" > "$work/out.txt"
  awk '{printf "%s %.3f %s\n", $1, $2 + $3, $4}' "$work/time.txt"
}

for n in "${counts[@]}"; do
  vdf="$work/bench-$n.vdf"
  csv="$work/bench-$n.csv"
  want_csv=0
  [ "$n" -le 10000000 ] && want_csv=1
  if [ ! -s "$vdf" ] || { [ "$want_csv" = 1 ] && [ ! -s "$csv" ]; }; then
    echo "generating $n records in $work"
    if [ "$want_csv" = 1 ]; then "$bench" generate "$n" "$vdf" "$csv"; else "$bench" generate "$n" "$vdf" -; fi
  fi
  cat "$vdf" > /dev/null # into the page cache

  : > "$work/cat.txt"; : > "$work/load.txt"; : > "$work/info.txt"
  for _ in $(seq "$runs"); do # alternating, so that a noisy neighbour hits every contender alike
    timed cat "$vdf" >> "$work/cat.txt"
    timed "$bench" load "$vdf" > "$work/t.txt"
    # the load alone (the process also walks the data once afterwards), its process's CPU and RSS
    awk -v s="$(awk '/load_seconds/ {print $2}' "$work/out.txt")" '{print s, $2, $3}' "$work/t.txt" >> "$work/load.txt"
    timed "$vdftool" info "$vdf" >> "$work/info.txt"
  done
  cat_wall=$(cut -d' ' -f1 "$work/cat.txt" | median); cat_cpu=$(cut -d' ' -f2 "$work/cat.txt" | median)
  load_wall=$(cut -d' ' -f1 "$work/load.txt" | median); load_cpu=$(cut -d' ' -f2 "$work/load.txt" | median)
  rss=$(cut -d' ' -f3 "$work/load.txt" | median)
  info_wall=$(cut -d' ' -f1 "$work/info.txt" | median); info_cpu=$(cut -d' ' -f2 "$work/info.txt" | median)

  echo "records                 $n ($(stat -c %s "$vdf") bytes), medians of $runs alternating runs"
  awk -v cw="$cat_wall" -v cc="$cat_cpu" -v lw="$load_wall" -v lc="$load_cpu" -v iw="$info_wall" \
      -v ic="$info_cpu" -v rss="$rss" -v n="$n" 'BEGIN {
    printf "cat > /dev/null         %.3f s wall  %.3f s cpu\n", cw, cc
    printf "LoadFile                %.3f s wall  %.3f s cpu (whole process)\n", lw, lc
    printf "vdftool info            %.3f s wall  %.3f s cpu\n", iw, ic
    printf "LoadFile / cat          %.2f x wall   (goal <= 4)\n", lw / cw
    printf "vdftool info / cat      %.2f x wall   (goal <= 4)\n", iw / cw
    printf "peak RSS                %.1f MB, %.1f bytes/record   (goal <= 40)\n", rss / 1024, rss * 1024 / n
  }'
  if [ "$want_csv" = 1 ]; then
    pandas=$(/usr/bin/python3 -c "
import time, pandas
t = time.perf_counter(); df = pandas.read_csv('$csv'); s = time.perf_counter() - t
assert len(df) == $n
print(s)")
    awk -v pd="$pandas" -v lw="$load_wall" 'BEGIN {
      printf "pandas.read_csv         %.3f s wall\n", pd
      printf "pandas / LoadFile       %.1f x\n", pd / lw }'
  fi
  echo "$n $load_wall $info_wall" >> "$work/growth.txt"
  echo
done
# Linear growth: the time per record of the largest count against the smallest.
sort -n "$work/growth.txt" | awk 'NR == 1 {n0 = $1; l0 = $2; i0 = $3} {n = $1; l = $2; i = $3}
  END { if (n > n0) printf "growth %d -> %d records: LoadFile %.1f x, vdftool info %.1f x (linear: %.0f x)\n",
        n0, n, l / l0, i / i0, n / n0 }'
rm -f "$work/growth.txt"
