#!/usr/bin/env bash
# Imports a logger export (time + three floats with 6 decimals, about 40 bytes a row) of 10 million
# rows, alternating with pandas.read_csv of the same file (page cache warm), and prints the medians,
# the ratio (goal: the import takes at most 0.25 x pandas' time) and the table's resident bytes per
# record (goal <= 40). With more counts (e.g. 100000000) it also prints the time per record of each,
# to show that the import stays linear.
#   bench/import/run_import_bench.sh BUILD_DIR [WORK_DIR] [RUNS] [COUNTS...]
# WORK_DIR (default: a fresh temporary folder) keeps the generated files between runs when given.
set -euo pipefail
build=${1:?build directory holding bench/import/import_bench}
work=${2:-}
runs=${3:-5}
shift $(( $# < 3 ? $# : 3 ))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000000)
bench="$build/bench/import/import_bench"
mkdir -p "${work:-.}"
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

for n in "${counts[@]}"; do
  csv="$work/import-$n.csv"
  [ -s "$csv" ] || { echo "generating $n rows in $work"; "$bench" generate "$n" "$csv"; }
  cat "$csv" > /dev/null # into the page cache
  : > "$work/import.txt"; : > "$work/pandas.txt"; : > "$work/bytes.txt"; : > "$work/icpu.txt"; : > "$work/pcpu.txt"
  for _ in $(seq "$runs"); do # alternating, so that a noisy neighbour hits both alike
    "$bench" import "$csv" > "$work/out.txt"
    awk '/import_seconds/ {print $2}' "$work/out.txt" >> "$work/import.txt"
    awk '/bytes_per_record/ {print $2}' "$work/out.txt" >> "$work/bytes.txt"
    awk '/import_cpu_seconds/ {print $2}' "$work/out.txt" >> "$work/icpu.txt"
    /usr/bin/python3 -c '
import sys, time, pandas
start, cpu = time.perf_counter(), time.process_time()
frame = pandas.read_csv(sys.argv[1])
print(time.perf_counter() - start, time.process_time() - cpu, len(frame))' "$csv" > "$work/pd.txt"
    awk '{print $1}' "$work/pd.txt" >> "$work/pandas.txt"
    awk '{print $2}' "$work/pd.txt" >> "$work/pcpu.txt"
  done
  imp=$(median < "$work/import.txt"); pd=$(median < "$work/pandas.txt"); bytes=$(median < "$work/bytes.txt")
  icpu=$(median < "$work/icpu.txt"); pcpu=$(median < "$work/pcpu.txt")
  echo "rows                    $n ($(stat -c %s "$csv") bytes), medians of $runs alternating runs"
  awk -v i="$imp" -v p="$pd" -v b="$bytes" -v n="$n" -v ic="$icpu" -v pc="$pcpu" -v load="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
    printf "import                  %.3f s wall  %.3f s cpu (both threads)  (%.1f ns wall per record)\n", i, ic, i / n * 1e9
    printf "pandas.read_csv         %.3f s wall  %.3f s cpu\n", p, pc
    printf "import / pandas         %.3f x wall  (goal <= 0.25)   %.3f x cpu\n", i / p, ic / pc
    printf "load average            %s (the wall ratio needs the second core free)\n", load
    printf "table bytes per record  %.1f     (goal <= 40)\n", b
  }'
done
