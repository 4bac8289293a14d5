#!/usr/bin/env bash
# Makes the demo once in the given folder: demo.mp4, a 30 s video with a running clock and a box that
# drops and hits the floor at 0.37 s past every whole second, and demo.vdf, a matching vibration
# recording whose acceleration spikes at each hit. Landings between whole seconds show the difference
# between the cursor's whole-second steps and the exact cursor (--exact-cursor). Existing files are
# kept unless an older version of the demo made them.
#   scripts/make-demo.sh [--build BUILD_DIR | --vdftool VDFTOOL] FOLDER
# The data file is written by vdftool: BUILD_DIR/tools/vdftool/vdftool (BUILD_DIR defaults to build/
# beside this script's folder), or the VDFTOOL given.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage() { echo "usage: make-demo.sh [--build BUILD_DIR | --vdftool VDFTOOL] FOLDER" >&2; exit 2; }
vdftool=$root/build/tools/vdftool/vdftool
while [ $# -gt 0 ]; do
  case $1 in
    --build) [ $# -ge 2 ] || usage; vdftool=$2/tools/vdftool/vdftool; shift 2 ;;
    --build=*) vdftool=${1#--build=}/tools/vdftool/vdftool; shift ;;
    --vdftool) [ $# -ge 2 ] || usage; vdftool=$2; shift 2 ;;
    --vdftool=*) vdftool=${1#--vdftool=}; shift ;;
    -h|--help) echo "usage: make-demo.sh [--build BUILD_DIR | --vdftool VDFTOOL] FOLDER"; exit 0 ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] || usage
out=$1
mkdir -p "$out"
seconds=30
# The hits come this far past each whole second.
landing=0.37
# Files made by an older demo (hits on whole seconds) are made again.
version=2
if [ "$(cat "$out/.demo-version" 2>/dev/null || true)" != "$version" ]; then
  rm -f "$out/demo.mp4" "$out/demo.vdf"
fi

if [ ! -s "$out/demo.mp4" ]; then
  font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
  # The box rises and falls on a parabola that is 0 at each landing (0.37, 1.37, 2.37, ... s), and the
  # floor flashes red for a tenth of a second there. All of it sits in the upper half of the picture,
  # which the chart window leaves free.
  f="(t-$landing-floor(t-$landing))"
  ffmpeg -nostdin -loglevel error -y \
    -f lavfi -i "color=c=0x203040:size=640x360:rate=25:duration=$seconds" \
    -f lavfi -i "color=c=orange:size=50x50:rate=25:duration=$seconds" \
    -filter_complex "[0]drawbox=x=0:y=200:w=640:h=14:color=gray@1:t=fill,\
drawbox=x=0:y=200:w=640:h=14:color=red@1:t=fill:enable='lt($f,0.1)'[bg];\
[bg][1]overlay=x=420:y='150-130*4*$f*(1-$f)':eval=frame,\
drawtext=fontfile=$font:text='%{pts\\:hms}':fontsize=40:fontcolor=white:x=20:y=20,\
drawtext=fontfile=$font:text='Seismara demo':fontsize=20:fontcolor=white@0.7:x=20:y=70" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 "$out/demo.mp4.tmp.mp4"
  mv "$out/demo.mp4.tmp.mp4" "$out/demo.mp4"
fi

if [ ! -s "$out/demo.vdf" ]; then
  [ -x "$vdftool" ] || { echo "make-demo.sh: $vdftool is not built (see --build and --vdftool)" >&2; exit 1; }
  # 500 samples per second: a quiet background and, from each landing on, a decaying ring that is
  # strongest on Z (the box falls straight down).
  awk -v seconds=$seconds -v landing=$landing 'BEGIN {
    srand(7); pi = 3.14159265358979; rate = 500
    print "Sec,AccXg,AccYg,AccZg"
    for (i = 0; i <= seconds * rate; i++) {
      # Time since the last landing (before the first one, since the one a second earlier).
      t = i / rate; u = t - landing; k = int(u); if (k > u) k--; since = u - k
      ring = exp(-since * 18) * sin(2 * pi * 35 * since)
      x = 0.05 * (rand() - 0.5) + 0.6 * ring
      y = 0.05 * (rand() - 0.5) - 0.9 * ring
      z = 0.05 * (rand() - 0.5) + 2.4 * ring
      printf "%.3f,%.4f,%.4f,%.4f\n", t, x, y, z
    }
  }' >"$out/demo.csv"
  "$vdftool" from-csv "$out/demo.csv" "$out/demo.vdf.tmp"
  mv "$out/demo.vdf.tmp" "$out/demo.vdf"
fi
echo "$version" >"$out/.demo-version"
echo "demo: $out/demo.mp4 $out/demo.vdf"
