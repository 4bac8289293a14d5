#!/usr/bin/env bash
# Starts the player on a real X server (Xvfb) under a window manager with a short test video, takes a
# screenshot of the screen and checks that it shows video pixels and the chart window lying over the
# lower part of the video, just above the position bar.
#   real-window-check.sh SEISMARA WORKDIR
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
  seismara=$(realpath "$1")
  work=$2
  rm -rf "$work" && mkdir -p "$work"
  ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=20 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$work/video.mp4"
  unset QT_QPA_PLATFORM
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" --inside "$seismara" "$work"
fi

seismara=$2
work=$3
cd "$work"
openbox >openbox.log 2>&1 &
wm=$!
"$seismara" video.mp4 >seismara.log 2>&1 &
app=$!
cleanup() {
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  kill "$wm" 2>/dev/null || true
  wait "$wm" 2>/dev/null || true
}
trap cleanup EXIT

# Absolute left, top, width and height of a mapped window with this name.
geometry() {
  xwininfo -name "$1" 2>/dev/null | awk '
    /Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$NF} /Height:/ {h=$NF} /Map State: IsViewable/ {v=1}
    END { if (v) print x, y, w, h }'
}

main="" chart=""
for _ in $(seq 1 60); do
  main=$(geometry "Seismara V1.00" || true)
  chart=$(geometry "VibrationChartFrm" || true)
  # Shown maximized: wait until the window manager has done so.
  [ -n "$main" ] && [ -n "$chart" ] && [ "$(echo "$main" | cut -d' ' -f3)" -ge 1200 ] && break
  sleep 0.5
done
if [ -z "$main" ] || [ -z "$chart" ]; then
  echo "FAIL: windows not shown maximized (main: '$main', chart: '$chart')"
  cat seismara.log
  exit 1
fi
# The chart follows the main window's resize; let both settle.
sleep 1
main=$(geometry "Seismara V1.00" || true)
chart=$(geometry "VibrationChartFrm" || true)
read -r mx my mw mh <<<"$main"
read -r cx cy cw ch <<<"$chart"
echo "main window $mw x $mh at $mx,$my; chart window $cw x $ch at $cx,$cy"

# Mean saturation (0..1) and mean lightness of a screen rectangle.
stat() { convert screen.png -crop "$3x$4+$1+$2" +repage -colorspace HSL -format "%[fx:mean.g] %[fx:mean.b]" info:; }

# The video's first frame arrives shortly after the windows appear.
ok=""
for _ in $(seq 1 30); do
  sleep 0.5
  import -window root screen.png
  read -r sat _ <<<"$(stat "$mx" "$((my + 20))" "$mw" "$((cy - my - 40))")"
  if awk -v s="$sat" 'BEGIN { exit !(s > 0.3) }'; then ok=1; break; fi
done
[ -n "$ok" ] || { echo "FAIL: no video pixels above the chart (saturation $sat)"; cat seismara.log; exit 1; }
echo "video area above the chart: saturation $sat"

fail=0
check() { if ! awk "BEGIN { exit !($1) }"; then echo "FAIL: $2"; fail=1; fi; }
# The position bar (25) and the panel (37) stay visible below the chart; the chart covers the lower part.
check "$ch == 262" "chart height $ch"
check "$cx == $mx && $cw >= $mw" "chart spans the main window ($cx,$cw vs $mx,$mw)"
check "$cy + $ch <= $my + $mh - 62" "chart bottom $((cy + ch)) below the video area (main bottom $((my + mh)))"
check "$cy > $my + $mh / 3" "chart top $cy not over the lower part of the video"
# The chart's black panel is drawn over the video there (no compositor: the window shows opaque).
read -r csat clight <<<"$(stat "$((cx + 60))" "$((cy + 40))" "$((cw - 120))" "$((ch - 80))")"
check "$clight < 0.2" "chart area not dark (lightness $clight)"
echo "chart area: saturation $csat, lightness $clight"
[ $fail -eq 0 ] && echo "real window check passed"
exit $fail
