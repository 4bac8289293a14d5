#!/usr/bin/env bash
# Times TMemTable::LoadFile of a 10-million-record .vdf against `cat FILE > /dev/null` (page cache warm)
# and pandas.read_csv of the same data, and reports peak memory per record.
#   bench/datatable/run_load_bench.sh BUILD_DIR [RECORDS] [WORK_DIR]
set -euo pipefail
build=${1:?build directory holding bench/datatable/vdf_load_bench}
records=${2:-10000000}
work=${3:-$(mktemp -d)}
bin="$build/bench/datatable/vdf_load_bench"
vdf="$work/bench.vdf"
csv="$work/bench.csv"

if [ ! -s "$vdf" ] || [ ! -s "$csv" ]; then
  echo "generating $records records in $work"
  "$bin" generate "$records" "$vdf" "$csv"
fi
ls -l "$vdf" "$csv"

now() { date +%s.%N; }
# Warm the page cache, then take the best of three for each contender.
cat "$vdf" > /dev/null; cat "$csv" > /dev/null
best_cat=999
for _ in 1 2 3; do
  t0=$(now); cat "$vdf" > /dev/null; t1=$(now)
  best_cat=$(awk -v a="$t0" -v z="$t1" -v b="$best_cat" 'BEGIN {d = z - a; print (d < b) ? d : b}')
done
best_load=999; rss=0
for _ in 1 2 3; do
  out=$("$bin" load "$vdf")
  s=$(echo "$out" | awk '/load_seconds/ {print $2}')
  rss=$(echo "$out" | awk '/peak_rss_kb/ {print $2}')
  best_load=$(awk -v a="$s" -v b="$best_load" 'BEGIN {print (a < b) ? a : b}')
done
pandas=$(/usr/bin/python3 -c "
import time, pandas
t = time.perf_counter(); df = pandas.read_csv('$csv'); s = time.perf_counter() - t
assert len(df) == $records
print(s)")

awk -v load="$best_load" -v cat="$best_cat" -v pd="$pandas" -v rss="$rss" -v n="$records" 'BEGIN {
  printf "records            %d\n", n
  printf "LoadFile           %.3f s\n", load
  printf "cat > /dev/null    %.3f s\n", cat
  printf "pandas.read_csv    %.3f s\n", pd
  printf "load / cat         %.2f x   (goal <= 4)\n", load / cat
  printf "pandas / load      %.1f x   (goal >= 20)\n", pd / load
  printf "peak RSS           %.1f MB, %.1f bytes/record   (goal <= 64)\n", rss / 1024, rss * 1024 / n
}'
