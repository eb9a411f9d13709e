#!/usr/bin/env bash
# Installs, builds, packs the demo and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKST_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
bash scripts/pack-demo.sh build
if [ -x build/bin/kst ]; then
  cd build/bin && exec ./kst
else
  build/bin/vlpk list build/bin/kst.pub build/bin/kst.pak
fi
