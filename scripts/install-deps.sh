#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need. Quiet and idempotent.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-dev
  libsdl2-dev libpulse-dev libx11-dev libwayland-dev xvfb x11-utils libepoxy-dev libgl1-mesa-dri libegl-mesa0 libegl1
  weston  # a Wayland compositor the tests end under the game
  zlib1g-dev libpng-dev libjpeg-dev libboost-dev libssl-dev libacl1-dev libattr1-dev
  libfreetype-dev libfontconfig-dev fonts-ipafont-gothic
  libogg-dev libvorbis-dev libbullet-dev libbox2d-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  util-linux  # prlimit and setpriv: the tests start kst under limits and as another user
  # Case-insensitive and mode-refusing file systems for the tests of saves and tools' outputs: an
  # exFAT stick through FUSE on a loop device, and a FUSE folder that refuses chmod.
  exfat-fuse exfatprogs fuse3 python3-fusepy
  pulseaudio pulseaudio-utils
  xserver-xorg-core xserver-xorg-video-dummy  # desktops whose swap does not wait for the retrace
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq >/dev/null
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
