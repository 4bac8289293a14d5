#!/usr/bin/env bash
# Installs the Debian packages the project needs to build, test and run.
# Idempotent: when everything is present it does nothing (no apt-get update).
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang lld libclang-rt-14-dev
  # libraries
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev
  libqcustomplot-dev libqcustomplot2.1-qt6
  libmpv-dev libcurl4-openssl-dev ca-certificates zlib1g-dev libssl-dev libdeflate-dev
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  libfast-float-dev libsndfile1-dev libfftw3-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev
  # test tools
  xvfb xauth openbox ffmpeg zip unzip p7zip-full libarchive-tools python3 python3-pandas
  python3-numpy python3-scipy sox
  binutils-mingw-w64-x86-64 opencc libopencc1.1 unicode-data
  imagemagick x11-utils curl openssl fonts-dejavu-core xdotool wmctrl
  # installing and packaging
  librsvg2-bin desktop-file-utils appstream dpkg-dev file groff-base
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
