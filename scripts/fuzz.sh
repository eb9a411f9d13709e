#!/usr/bin/env bash
# Runs one libFuzzer harness of tests/fuzz for some minutes: scripts/fuzz.sh HARNESS [MINUTES]
# Builds it with clang in build-fuzz/ first (KST_FUZZ=ON), writes its seed corpus with the
# project's own writers, and fuzzes from the seeds, the saved crashes and the corpus kept in
# build-fuzz/corpus/HARNESS by earlier runs. Every crash, hang or out-of-memory found is
# minimised into tests/fuzz/regressions/HARNESS/, where the replay test picks it up.
# FUZZ_JOBS runs that many fuzzing processes (default 1).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ]; then
  echo "usage: scripts/fuzz.sh HARNESS [MINUTES]" >&2
  exit 2
fi
harness=$1
minutes=${2:-5}
build=$(realpath -m "${KST_FUZZ_BUILD:-build-fuzz}")

if [ ! -f "$build/build.ninja" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DKST_FUZZ=ON \
    -DKST_BENCH=OFF -DCMAKE_CXX_FLAGS="-O1 -g1" -DCMAKE_C_FLAGS="-O1 -g1" "${launcher[@]}" >/dev/null
fi
# Runs started side by side take turns to build: two builds in one folder would trip each other.
flock "$build/.build-lock" cmake --build "$build" --target "fuzz_$harness" "fuzz_replay_$harness"

# Absolute paths (the build folder's too): harnesses that read through the file layer work in a
# scratch folder of their own, and libFuzzer reads its corpus folders after the first input ran.
seeds=$build/seeds/$harness
corpus=$build/corpus/$harness
artifacts=$build/artifacts/$harness
regressions=$PWD/tests/fuzz/regressions/$harness
rm -rf "$seeds" "$artifacts"
mkdir -p "$corpus" "$artifacts" "$regressions"
"$build/bin/fuzz_replay_$harness" --write-seeds "$seeds" >/dev/null

export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The leak checker's options of the tests (tests/CMakeLists.txt says why).
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0:intercept_tls_get_addr=0
log=$build/fuzz-$harness.log
# Harnesses make their scratch folders in the current directory: here one of the build's, so a
# folder left by a job that aborted never lands in the source tree.
mkdir -p "$build/run"
cd "$build/run"
# Fork mode goes on after a finding, so one run collects all it can.
set +e
"$build/bin/fuzz_$harness" -fork="${FUZZ_JOBS:-1}" -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
  -max_total_time="$(awk "BEGIN { print int($minutes * 60) }")" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$corpus" "$seeds" "$regressions" 2>&1 | tee "$log" | grep -E '^#|ERROR|crash-|timeout-|oom-' || true
set -e

# One bug often fails many inputs: the three smallest of each kind are minimised and kept, the
# rest stay in build-fuzz/artifacts/HARNESS for a look after the fix.
found=0
for kind in crash timeout oom leak; do
  kept=0
  for artifact in $(ls -S -r "$artifacts"/$kind-* 2>/dev/null); do
    # Fork mode stops its last job with a signal when the time is up, which it files as a
    # crash of whatever input was running: only an input that fails again counts.
    if "$build/bin/fuzz_$harness" -rss_limit_mb=2048 -timeout=10 "$artifact" >/dev/null 2>&1; then
      echo "not reproduced, left in $artifacts: $(basename "$artifact")"
      continue
    fi
    found=$((found + 1))
    [ $kept -lt 3 ] || continue
    kept=$((kept + 1))
    minimised=$regressions/$(basename "$artifact")
    # Minimising reruns the input; one that no longer fails on its own is kept as found.
    "$build/bin/fuzz_$harness" -minimize_crash=1 -max_total_time=30 -rss_limit_mb=2048 -timeout=10 \
      -exact_artifact_path="$minimised" "$artifact" >/dev/null 2>&1 || true
    [ -s "$minimised" ] || cp "$artifact" "$minimised"
    echo "finding: $minimised"
  done
done
execs=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#')
echo "$harness: ${execs:-0} executions in $minutes minutes, $found findings"
