#!/usr/bin/env bash
# scripts/make-demo.sh with the vdftool of a given build folder (or a given vdftool), run from another
# folder: both demo files appear and the data file reads back; a wrong option is refused.
#   make-demo-check.sh SOURCE_DIR BUILD_DIR WORKDIR
set -euo pipefail
src=$1 build=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
cd "$work"
vdftool=$build/tools/vdftool/vdftool

"$src/scripts/make-demo.sh" --build "$build" by-build >/dev/null
"$src/scripts/make-demo.sh" --vdftool="$vdftool" by-tool >/dev/null
for dir in by-build by-tool; do
  [ -s "$dir/demo.mp4" ] || { echo "FAIL: no $dir/demo.mp4"; exit 1; }
  "$vdftool" info "$dir/demo.vdf" | grep -q "AccZg" || { echo "FAIL: $dir/demo.vdf does not read back"; exit 1; }
done
if "$src/scripts/make-demo.sh" --vdftool "$work/missing-vdftool" by-missing 2>err.txt; then
  echo "FAIL: a missing vdftool was accepted"; exit 1
fi
grep -q "missing-vdftool is not built" err.txt || { echo "FAIL: $(cat err.txt)"; exit 1; }
if "$src/scripts/make-demo.sh" --frobnicate x 2>/dev/null; then echo "FAIL: an unknown option was accepted"; exit 1; fi
echo "make-demo check passed"
