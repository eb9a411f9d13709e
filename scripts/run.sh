#!/usr/bin/env bash
# Installs, builds and packs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKST_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
bash scripts/pack-demo.sh build
# The shell opens its window but boots no script yet: show what the demo package holds.
build/bin/vlpk list build/bin/kst.pub build/bin/kst.pak
