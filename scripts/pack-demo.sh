#!/usr/bin/env bash
# Packs the demo into BUILD/bin/kst.pak with a key pair generated in the build tree: demo/data
# together with the data the build wrote into BUILD/demo/data.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin="$build/bin"
if [ ! -f "$bin/kst.key" ] || [ ! -f "$bin/kst.pub" ]; then
  "$bin/vlpk" keygen "$bin/kst.key" "$bin/kst.pub"
fi
stage="$build/demo-package"
rm -rf "$stage"
mkdir -p "$stage"
cp -R demo/data "$stage/"
cp -R "$build/demo/data" "$stage/"
"$bin/vlpk" pack "$bin/kst.key" "$stage" "$bin/kst.pak"
