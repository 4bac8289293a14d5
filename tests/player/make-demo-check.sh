#!/usr/bin/env bash
# scripts/make-demo.sh with the vdftool of a given build folder (or a given vdftool), run from another
# folder: both demo files appear and the data file reads back; a wrong option is refused. The hits lie
# between whole seconds: the Z spike after 1 s peaks at 1.37-1.40 s, and the floor flashes red in the
# video at 1.40 s but not at 1.00 s.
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
peak=$("$vdftool" dump by-build/demo.vdf | awk -F, 'NR > 1 && $1 >= 1 && $1 < 2 {
  z = $4 + 0; if (z < 0) z = -z; if (z > best + 0) { best = z; at = $1 } } END { print at }')
awk -v p="$peak" 'BEGIN { exit !(p >= 1.37 && p <= 1.40) }' || { echo "FAIL: the Z spike after 1 s peaks at $peak s"; exit 1; }
# Mean red and green of a patch of the floor at a time.
floor_colour() {
  ffmpeg -nostdin -loglevel error -ss "$1" -i by-build/demo.mp4 -frames:v 1 -vf crop=20:8:300:203 \
    -f rawvideo -pix_fmt rgb24 - | od -An -v -tu1 | awk '{ for (i = 1; i <= NF; i++) { c = (n++ % 3)
      if (c == 0) r += $i; else if (c == 1) g += $i } } END { print int(r / (n / 3)), int(g / (n / 3)) }'
}
read -r r g <<<"$(floor_colour 1.40)"
[ "$r" -gt 150 ] && [ "$g" -lt 100 ] || { echo "FAIL: no flash at 1.40 s (red $r, green $g)"; exit 1; }
read -r r g <<<"$(floor_colour 1.00)"
[ "$((r - g))" -lt 40 ] || { echo "FAIL: a flash at 1.00 s (red $r, green $g)"; exit 1; }
echo "spike at $peak s; floor flash at 1.40 s"
# A demo folder from the whole-second version is made again.
rm by-tool/.demo-version
touch -d '2020-01-01' by-tool/demo.vdf
"$src/scripts/make-demo.sh" --vdftool="$vdftool" by-tool >/dev/null
[ "$(cat by-tool/.demo-version)" = 2 ] && [ by-tool/demo.vdf -nt by-build/demo.vdf ] ||
  { echo "FAIL: an old demo was kept"; exit 1; }

if "$src/scripts/make-demo.sh" --vdftool "$work/missing-vdftool" by-missing 2>err.txt; then
  echo "FAIL: a missing vdftool was accepted"; exit 1
fi
grep -q "missing-vdftool is not built" err.txt || { echo "FAIL: $(cat err.txt)"; exit 1; }
if "$src/scripts/make-demo.sh" --frobnicate x 2>/dev/null; then echo "FAIL: an unknown option was accepted"; exit 1; fi
echo "make-demo check passed"
