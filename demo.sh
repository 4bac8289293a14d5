#!/usr/bin/env bash
# Installs what is missing, builds (Release, into build/) and runs Seismara on its bundled demo.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DONDEXA_BUILD_TESTS=OFF -DONDEXA_BUILD_BENCH=OFF
cmake --build build -j "$(nproc)"

scripts/make-demo.sh demo
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "The demo is ready in demo/, but there is no display to show Seismara on."
  echo "From a desktop session run: build/player/seismara demo/demo.mp4 demo/demo.vdf"
  exit 1
fi
echo "Seismara: press the blue play button to start the video; the white cursor follows it."
exec build/player/seismara demo/demo.mp4 demo/demo.vdf
