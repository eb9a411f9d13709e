#!/usr/bin/env bash
# Packs demo/ into BUILD/bin/kst.pak with a key pair generated in the build tree.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin="$build/bin"
if [ ! -f "$bin/kst.key" ] || [ ! -f "$bin/kst.pub" ]; then
  "$bin/vlpk" keygen "$bin/kst.key" "$bin/kst.pub"
fi
"$bin/vlpk" pack "$bin/kst.key" demo "$bin/kst.pak"
