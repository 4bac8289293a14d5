#!/usr/bin/env bash
# Installs what is missing, builds (Release, into build/) and runs every test.
#   ./test.sh            all tests
#   ./test.sh --asan     the library tests with AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)
set -euo pipefail
cd "$(dirname "$0")"

mode=release
[ "${1:-}" = "--asan" ] && mode=asan

scripts/install-deps.sh

jobs=$(nproc)
if [ "$mode" = asan ]; then
  builddir=build-asan
  cmake -S . -B "$builddir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DONDEXA_SANITIZE=ON -DONDEXA_BUILD_GUI=OFF -DONDEXA_BUILD_TESTS=ON -DONDEXA_BUILD_BENCH=OFF
else
  builddir=build
  # demo.sh shares build/ without tests: switch them back on explicitly.
  cmake -S . -B "$builddir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DONDEXA_BUILD_TESTS=ON -DONDEXA_BUILD_BENCH=ON
fi
cmake --build "$builddir" -j "$jobs"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$builddir" --output-on-failure -j "$jobs" --timeout 900
