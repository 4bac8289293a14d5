#!/usr/bin/env bash
# Builds the fuzz targets with clang as libFuzzer binaries (every library instrumented for coverage,
# with AddressSanitizer + UndefinedBehaviorSanitizer) into build-fuzz/, runs each for SECONDS with its
# corpora, and prints per target the executions, the coverage reached and the findings.
#   scripts/fuzz.sh [SECONDS] [TARGET...]      default 600 seconds, every fuzz target one after another
# Environment:
#   FUZZ_BUILD_DIR    build folder (default build-fuzz)
#   FUZZ_JOBS         parallel build jobs (default 2)
#   FUZZ_KEEP_GOING=1 keep fuzzing after a finding (libFuzzer's fork mode) instead of stopping at the first
# New inputs go to a writable scratch corpus per target (FUZZ_BUILD_DIR/runs/TARGET/corpus, kept between
# runs); the committed corpora and the shared seeds are only read. Findings are saved in
# FUZZ_BUILD_DIR/runs/TARGET/findings/ and the full log in FUZZ_BUILD_DIR/runs/TARGET/log.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
[ $# -gt 0 ] && shift
case "$seconds" in '' | *[!0-9]*)
  echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2
  exit 2
  ;;
esac
builddir=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${FUZZ_JOBS:-2}

CC=clang CXX=clang++ cmake -S . -B "$builddir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DONDEXA_LIBFUZZER=ON -DONDEXA_BUILD_GUI=OFF -DONDEXA_BUILD_TESTS=ON -DONDEXA_BUILD_BENCH=OFF >/dev/null

# Every fuzz target describes itself in fuzz-targets/NAME.txt (see ondexa_add_fuzzer).
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for description in "$builddir"/fuzz-targets/*.txt; do
    targets+=("$(basename "$description" .txt)")
  done
fi
for target in "${targets[@]}"; do
  if [ ! -f "$builddir/fuzz-targets/$target.txt" ]; then
    echo "unknown fuzz target: $target (known: $(cd "$builddir/fuzz-targets" && ls | sed 's/\.txt$//' | tr '\n' ' '))" >&2
    exit 2
  fi
done
cmake --build "$builddir" -j "$jobs" --target "${targets[@]}"

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

summary=()
for target in "${targets[@]}"; do
  run="$builddir/runs/$target"
  mkdir -p "$run/corpus" "$run/findings"
  binary="" corpora=() generator=()
  while IFS='=' read -r key value; do
    case "$key" in
    binary) binary=$value ;;
    corpus) corpora+=("$value") ;;
    seeds) if [ -d "$value" ]; then corpora+=("$value"); else echo "$target: no seeds at $value (skipped)"; fi ;;
    generator) generator+=("$value") ;;
    esac
  done <"$builddir/fuzz-targets/$target.txt"
  if [ ${#generator[@]} -gt 0 ]; then
    rm -rf "$run/generated"
    if "${generator[@]}" "$run/generated" >/dev/null; then
      corpora+=("$run/generated")
    else
      echo "$target: the seed generator failed (fuzzing without its seeds)"
    fi
  fi

  mode=()
  [ "${FUZZ_KEEP_GOING:-0}" = 1 ] && mode=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  echo "== $target: ${seconds}s over ${corpora[*]:-no seeds}"
  touch "$run/started"
  status=0
  # The scratch corpus comes first: libFuzzer writes new inputs into the first folder only.
  "$binary" "${mode[@]}" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$run/findings/" "$run/corpus" "${corpora[@]}" >"$run/log" 2>&1 || status=$?

  # The last status line ("#EXECUTIONS ... cov: N ...") holds the totals in either mode.
  last=$(grep -E '^#[0-9]+.*cov: [0-9]+' "$run/log" | tail -n 1 || true)
  executions=$(grep -oE '^stat::number_of_executed_units: [0-9]+' "$run/log" | tail -n 1 | grep -oE '[0-9]+$' || true)
  [ -n "$executions" ] || executions=$(sed -E 's/^#([0-9]+).*/\1/' <<<"$last")
  coverage=$(grep -oE 'cov: [0-9]+' <<<"$last" | grep -oE '[0-9]+' || true)
  findings=$(find "$run/findings" -type f -newer "$run/started" | wc -l)
  line="$target: ${executions:-?} executions, coverage ${coverage:-?}, $findings findings, exit $status"
  echo "$line"
  summary+=("$line")
  find "$run/findings" -type f -newer "$run/started" | sed 's/^/  finding: /'
  grep -E 'runtime error|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|SUMMARY' "$run/log" | sort | uniq -c | head -n 20 | sed 's/^/  /' || true
done

echo
echo "== summary (logs and findings under $builddir/runs/)"
printf '%s\n' "${summary[@]}"
