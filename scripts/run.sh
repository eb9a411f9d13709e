#!/usr/bin/env bash
# Installs, builds, packs the demo and runs the game on it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKST_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
bash scripts/pack-demo.sh build
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/bin/kst
fi
# No desktop: run without a visible window or sound: the title, then ten seconds of the match.
echo "No display: running the demo headless: its title, then 600 updates of the match." >&2
ini=build/bin/demo.ini
printf '[demo]\r\nframes=600\r\n' >"$ini"
trap 'rm -f "$ini"' EXIT
SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy build/bin/kst
echo "The demo ran and ended." >&2
