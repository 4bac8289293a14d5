#!/usr/bin/env bash
# Starts the player on a real X server (Xvfb) under a window manager with a short test video, takes
# screenshots of the screen and checks that they show video pixels and the chart window lying over the
# lower part of the video, just above the position bar; then plays, and switches to full screen and
# back by double clicks on the video. Then, with the window restored from maximized (a move and a
# resize in one step): the chart follows; minimizing hides the chart (minimized.png) and restoring
# brings it back in place; an open dialog lies above the chart (dialog.png), which is back on top
# after the dialog closes; at transparency 0 double clicks on the chart reach the video. Last, the
# player starts again with --exact-cursor on the video and a data file (made with VDFTOOL when given),
# plays a little over a second and pauses (exact.png). Then each kind of data the player opens
# besides that .vdf file: a logger export and a WAV recording (each through its import dialog,
# accepted with Enter), and the camera's own track of the shared camera clip with --camera-data (skipped when the
# clip is absent); each must draw its lines in the chart with no error box (kind-*.png).
#   real-window-check.sh SEISMARA WORKDIR [VDFTOOL]
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
  seismara=$(realpath "$1")
  work=$2
  rm -rf "$work" && mkdir -p "$work"
  if [ -n "${3:-}" ]; then
    awk 'BEGIN { print "Sec,AccXg,AccYg,AccZg"; for (i = 0; i <= 20000; i++) { t = i / 1000
      printf "%.3f,%.4f,%.4f,%.4f\n", t, sin(t * 6), cos(t * 4) * 0.8, (t - int(t) < 0.05) ? 2.5 : 0 } }' >"$work/data.csv"
    "$3" from-csv "$work/data.csv" "$work/data.vdf"
  fi
  /usr/bin/python3 - "$work/recording.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(3); w.setsampwidth(2); w.setframerate(2000)
    w.writeframes(b"".join(struct.pack("<3h", *(int(12000 * math.sin(n / (40.0 + 15 * k))) for k in range(3)))
                           for n in range(20000)))
PY
  ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=20 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$work/video.mp4"
  unset QT_QPA_PLATFORM
  # An X server of its own: it picks a free display itself, so other X servers on the machine (other
  # test runs beside this one) are never reached or disturbed.
  here=$(dirname "$(realpath "$0")")
  exec "$here/../support/with-xvfb.sh" -screen 0 1280x800x24 -- "$here/$(basename "$0")" --inside "$seismara" "$work"
fi

seismara=$2
work=$3
cd "$work"
# A runtime folder of the player's own, as a desktop session gives it (Qt notes a missing one on stderr).
mkdir -p runtime && chmod 700 runtime
export XDG_RUNTIME_DIR=$work/runtime
openbox >openbox.log 2>&1 &
wm=$!
app=""
cleanup() {
  [ -z "$app" ] || { kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; }
  kill "$wm" 2>/dev/null || true
  wait "$wm" 2>/dev/null || true
}
trap cleanup EXIT
# The player starts only once the window manager manages the screen: one that is slow to start or
# fails shows as such, not as windows left where the player first put them.
wm_ready=""
for _ in $(seq 1 100); do
  check_id=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | awk '/window id/ {print $NF}')
  if kill -0 "$wm" 2>/dev/null && [ -n "$check_id" ] && xprop -id "$check_id" _NET_WM_NAME >/dev/null 2>&1; then
    wm_ready=1; break
  fi
  sleep 0.1
done
[ -n "$wm_ready" ] || { echo "FAIL: the window manager did not start"; cat openbox.log; exit 1; }
"$seismara" video.mp4 >seismara.log 2>&1 &
app=$!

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
if [ -z "$main" ] || [ -z "$chart" ] || [ "$(echo "$main" | cut -d' ' -f3)" -lt 1200 ]; then
  echo "FAIL: windows not shown maximized (main: '$main', chart: '$chart')"
  kill -0 "$wm" 2>/dev/null && echo "the window manager runs" || echo "the window manager has ended"
  xprop -root _NET_CLIENT_LIST || true
  cat openbox.log seismara.log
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

# Takes screenshots until the video's middle band shows the picture (saturation above 0.3) and the
# chart's panel is painted dark (lightness below 0.2), for up to ten seconds: on a busy machine a
# resized window shows its background for a moment before the application paints it. Leaves the
# last screenshot in screen.png and NAME.png, its figures in sat and clight.
wait_drawn() {
  for _ in $(seq 1 20); do
    sleep 0.5
    import -window root screen.png
    sat=$(stat "$((mx + mw / 4))" "$((my + 40))" "$((mw / 2))" "$((cy - my - 80))" | cut -d' ' -f1)
    read -r csat clight <<<"$(stat "$((cx + 60))" "$((cy + 40))" "$((cw - 120))" "$((ch - 80))")"
    awk -v s="$sat" -v l="$clight" 'BEGIN { exit !(s > 0.3 && l < 0.2) }' && break
  done
  cp screen.png "$1.png"
}

# The video's first frame arrives shortly after the windows appear.
wait_drawn first
awk -v s="$sat" 'BEGIN { exit !(s > 0.3) }' ||
  { echo "FAIL: no video pixels above the chart (saturation $sat)"; cat seismara.log; exit 1; }
echo "video area above the chart: saturation $sat"

fail=0
check() { if ! awk "BEGIN { exit !($1) }"; then echo "FAIL: $2"; fail=1; fi; }
same() { if [ "$1" != "$2" ]; then echo "FAIL: $3"; fail=1; fi; }
# The position bar (25) and the panel (37) stay visible below the chart; the chart covers the lower part.
check "$ch == 262" "chart height $ch"
check "$cx == $mx && $cw >= $mw" "chart spans the main window ($cx,$cw vs $mx,$mw)"
check "$cy + $ch <= $my + $mh - 62" "chart bottom $((cy + ch)) below the video area (main bottom $((my + mh)))"
check "$cy > $my + $mh / 3" "chart top $cy not over the lower part of the video"
# The chart's black panel is drawn over the video there (no compositor: the window shows opaque).
check "$clight < 0.2" "chart area not dark (lightness $clight)"
echo "chart area: saturation $csat, lightness $clight"
[ $fail -eq 0 ] || exit 1

# Play: the picture changes from one second to the next (the pattern moves, its counter runs).
xdotool mousemove "$((mx + 392 + 15))" "$((my + mh - 37 + 18))" click 1
sleep 1.5
import -window root before.png
sleep 1
import -window root after.png
changed=$(compare -metric AE -fuzz 5% -crop "$((mw / 2))x$((cy - my - 80))+$((mx + mw / 4))+$((my + 40))" \
  before.png after.png null: 2>&1 || true)
check "${changed%% *} > 100" "the picture does not move while playing ($changed pixels changed)"
echo "playing: $changed pixels changed in a second"

# Double click on the video: full screen, the chart stays on top at its place; again: back, and the
# video is still drawn (its GL surface must survive both switches).
xdotool mousemove "$((mx + mw / 2))" "$((my + 60))" click --repeat 2 --delay 80 1
full=""
for _ in $(seq 1 20); do
  sleep 0.5
  full=$(geometry "Seismara V1.00" || true)
  [ "$(echo "$full" | cut -d' ' -f4)" = 800 ] && break
done
same "$full" "0 0 1280 800" "full screen: main window at '$full'"
same "$(geometry "VibrationChartFrm" || true)" "$cx $cy $cw $ch" "full screen moved or hid the chart window"
wait_drawn full
check "$clight < 0.2" "chart not above the full-screen video (lightness $clight)"
check "$sat > 0.3" "no video in full screen (saturation $sat)"
echo "full screen: main window $full, video saturation $sat"

xdotool mousemove "$((mx + mw / 2))" "$((my + 60))" click --repeat 2 --delay 80 1
back=""
for _ in $(seq 1 20); do
  sleep 0.5
  back=$(geometry "Seismara V1.00" || true)
  [ "$back" = "$main" ] && break
done
same "$back" "$main" "back from full screen: main window at '$back', was '$main'"
wait_drawn back
check "$sat > 0.3" "no video after full screen (saturation $sat)"
echo "back: main window $back, video saturation $sat"

main_id=$(xdotool search --name "^Seismara V1.00$" | head -1)
chart_id=$(xdotool search --name "^VibrationChartFrm$" | head -1)
# Stacking position (0 = bottom) of a window among the managed ones.
stack_index() {
  xprop -root _NET_CLIENT_LIST_STACKING | tr -d ',' | awk -v id="$(printf '0x%x' "$1")" '
    { for (i = 5; i <= NF; i++) if ($i == id) print i - 5 }'
}
above_state() { xprop -id "$1" _NET_WM_STATE | grep -c _NET_WM_STATE_ABOVE || true; }

# Restore from maximized and give the window a new place and size in one request: the chart's left
# edge and width follow, not only its top.
wmctrl -i -r "$main_id" -b remove,maximized_vert,maximized_horz
sleep 0.5
wmctrl -i -r "$main_id" -e 0,140,90,900,620
placed=""
for _ in $(seq 1 20); do
  sleep 0.5
  read -r mx my mw mh <<<"$(geometry "Seismara V1.00")"
  read -r cx cy cw ch <<<"$(geometry "VibrationChartFrm")"
  if [ "$mw" = 900 ] && [ $((cx - mx)) -le 0 ] && [ $((mx - cx)) -le 10 ] && [ "$cw" -ge "$mw" ]; then placed=1; break; fi
done
check "${placed:-0} == 1" "after a move and resize the chart is at $cx,$cy ${cw}x$ch, main window $mx,$my ${mw}x$mh"
echo "restored: main window $mw x $mh at $mx,$my; chart window $cw x $ch at $cx,$cy"
normal_chart="$cx $cy $cw $ch"

# Minimize: the chart goes with the main window; restore: it comes back where it was.
xdotool windowminimize "$main_id"
gone=""
for _ in $(seq 1 20); do
  sleep 0.3
  [ -z "$(geometry "VibrationChartFrm" || true)" ] && { gone=1; break; }
done
import -window root minimized.png
check "${gone:-0} == 1" "the chart window stays on screen while the main window is minimized"
wmctrl -i -a "$main_id"
back=""
for _ in $(seq 1 20); do
  sleep 0.3
  back=$(geometry "VibrationChartFrm" || true)
  [ -n "$back" ] && [ -n "$(geometry "Seismara V1.00" || true)" ] && break
done
sleep 0.5
back=$(geometry "VibrationChartFrm" || true)
same "$back" "$normal_chart" "after restoring, the chart window is at '$back', was '$normal_chart'"
echo "minimize: chart hidden (minimized.png), back at $back"

# A modal dialog (Open Video File) is not covered by the chart window.
xdotool mousemove "$((mx + 16 + 48))" "$((my + mh - 37 + 6 + 12))" click 1
dialog_id=""
for _ in $(seq 1 40); do
  sleep 0.25
  active=$(xdotool getactivewindow 2>/dev/null || true)
  if [ -n "$active" ] && [ "$active" != "$main_id" ] && [ "$active" != "$chart_id" ]; then dialog_id=$active; break; fi
done
if [ -z "$dialog_id" ]; then
  echo "FAIL: no dialog opened"; fail=1
else
  sleep 1
  import -window root dialog.png
  read -r dx dy dw dh <<<"$(xwininfo -id "$dialog_id" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}')"
  check "$(stack_index "$dialog_id") > $(stack_index "$chart_id")" "the dialog is stacked below the chart window"
  check "$(above_state "$chart_id") == 0" "the chart window keeps its stay-on-top state while a dialog is open"
  # Where the two overlap, the screen shows the dialog's light face, not the chart's dark panel.
  top=$((dy > cy ? dy : cy)); bottom=$((dy + dh < cy + ch ? dy + dh : cy + ch))
  left=$((dx > cx ? dx : cx)); right=$((dx + dw < cx + cw ? dx + dw : cx + cw))
  if [ $bottom -gt $top ] && [ $right -gt $left ]; then
    convert dialog.png -crop "$((right - left))x$((bottom - top))+$left+$top" +repage -colorspace HSL \
      -format "%[fx:mean.b]" info: >light.txt
    check "$(cat light.txt) > 0.5" "the chart covers the dialog (lightness $(cat light.txt) where they overlap)"
    echo "dialog ${dw}x$dh at $dx,$dy over the chart: lightness $(cat light.txt) (dialog.png)"
  else
    echo "FAIL: the dialog ($dx,$dy ${dw}x$dh) does not overlap the chart ($cx,$cy ${cw}x$ch): nothing shown"; fail=1
  fi
  xdotool key --window "$dialog_id" Escape
  for _ in $(seq 1 20); do
    sleep 0.25
    [ "$(above_state "$chart_id")" -ge 1 ] && break
  done
  check "$(above_state "$chart_id") >= 1" "the chart window is not back on top after the dialog closed"
  check "$(stack_index "$chart_id") > $(stack_index "$main_id")" "the chart window is below the main window"
fi

# Transparency 0: the chart is out of sight, and a double click on it reaches the video below it
# (full screen); a double click there again leaves full screen.
xdotool mousemove "$((mx + 744 + 75))" "$((my + mh - 37 + 8 + 10))" click 1
xdotool key Home
sleep 0.5
xdotool mousemove "$((cx + cw / 2))" "$((cy + ch / 2))" click --repeat 2 --delay 80 1
through=""
for _ in $(seq 1 20); do
  sleep 0.5
  full=$(geometry "Seismara V1.00" || true)
  [ "$(echo "$full" | cut -d' ' -f4)" = 800 ] && { through=1; break; }
done
check "${through:-0} == 1" "a double click on the fully transparent chart did not reach the video (main window at '$full')"
if [ -n "$through" ]; then
  xdotool mousemove "$((cx + cw / 2))" "$((cy + ch / 2))" click --repeat 2 --delay 80 1
  for _ in $(seq 1 20); do
    sleep 0.5
    full=$(geometry "Seismara V1.00" || true)
    [ "$(echo "$full" | cut -d' ' -f4)" != 800 ] && break
  done
  check "$(echo "$full" | cut -d' ' -f4) != 800" "the second double click through the chart did not leave full screen"
  echo "transparency 0: double clicks on the chart reached the video"
fi

# Exact cursor: a fresh start with the option, the video and (when made) the data file.
kill "$app"; wait "$app" 2>/dev/null || true
data_file=""; [ -s data.vdf ] && data_file=data.vdf
"$seismara" --exact-cursor video.mp4 $data_file >seismara-exact.log 2>&1 &
app=$!
for _ in $(seq 1 60); do
  main=$(geometry "Seismara V1.00" || true)
  [ -n "$main" ] && [ "$(echo "$main" | cut -d' ' -f3)" -ge 1200 ] && break
  sleep 0.5
done
sleep 2
read -r mx my mw mh <<<"$main"
xdotool mousemove "$((mx + 392 + 15))" "$((my + mh - 37 + 18))" click 1
sleep 1.37
xdotool mousemove "$((mx + 424 + 15))" "$((my + mh - 37 + 18))" click 1
sleep 1
import -window root exact.png
check "$(xdotool search --name "^Ondexa Seismara$" 2>/dev/null | wc -l) == 0" "an error box in exact mode"
kill -0 "$app" 2>/dev/null || { echo "FAIL: the player ended in exact mode"; cat seismara-exact.log; fail=1; }
echo "exact cursor: played and paused (exact.png)"
# Closing the main window while the video plays ends the player (the video output has no undrawn
# frame to wait for once the window is gone).
xdotool mousemove "$((mx + 392 + 15))" "$((my + mh - 37 + 18))" click 1
sleep 1
wmctrl -c "Seismara V1.00"
for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then
  echo "FAIL: the player did not end within 10 s of closing its window"; fail=1
else
  wait "$app" 2>/dev/null || true
  app=""
  echo "closed while playing: the player ended"
fi

# The other kinds of data: the player started on the video and the file; the chart must show its
# red Z line. A logger export asks its import dialog first.
camera_clip="$(dirname "$(realpath "$0")")/../../../shared/testdata/camera-telemetry/karma.mp4"
open_kind() {
  local label=$1; shift
  kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true
  "$seismara" "$@" >"seismara-$label.log" 2>&1 &
  app=$!
  for _ in $(seq 1 60); do
    main=$(geometry "Seismara V1.00" || true)
    [ -n "$main" ] && [ "$(echo "$main" | cut -d' ' -f3)" -ge 1200 ] && break
    sleep 0.5
  done
  if [ "$label" != camera ]; then
    dialog=""
    for _ in $(seq 1 40); do
      dialog=$(xdotool search --name "^Import $(basename "${@: -1}")$" 2>/dev/null | head -1 || true)
      [ -n "$dialog" ] && break
      sleep 0.25
    done
    [ -n "$dialog" ] || { echo "FAIL: no import dialog for the $label"; fail=1; return; }
    import -window root "kind-$label-dialog.png"
    xdotool windowactivate --sync "$dialog" key Return
  fi
  sleep 2
  read -r cx cy cw ch <<<"$(geometry "VibrationChartFrm")"
  import -window root "kind-$label.png"
  red=$(convert "kind-$label.png" -crop "${cw}x${ch}+$cx+$cy" +repage -fuzz 12% -fill "rgb(0,0,255)" \
    -opaque "rgb(255,0,0)" -fill black +opaque "rgb(0,0,255)" -format "%[fx:mean.b*w*h]" info:)
  check "$(xdotool search --name "^Ondexa Seismara$" 2>/dev/null | wc -l) == 0" "an error box opening the $label"
  check "${red%.*} > 200" "the $label's Z line is not drawn in the chart ($red red pixels)"
  echo "$label: $red pixels of the Z line (kind-$label.png)"
}
if [ -s data.csv ]; then open_kind export video.mp4 data.csv; fi
open_kind recording video.mp4 recording.wav
if [ -f "$camera_clip" ]; then
  open_kind camera --camera-data "$camera_clip"
else
  echo "SKIP camera: $camera_clip is absent"
fi

# The terminal stays clean: the player and its media layer wrote nothing to stdout or stderr.
for log in seismara.log seismara-exact.log; do
  if [ -s "$log" ]; then
    echo "FAIL: the player wrote to the terminal ($log):"; cat "$log"; fail=1
  fi
done

[ $fail -eq 0 ] && echo "real window check passed"
exit $fail
