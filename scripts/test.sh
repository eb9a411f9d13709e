#!/usr/bin/env bash
# Installs, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test.
# Line tables only (-g1): enough for sanitizer stack traces, and the build stays quick on two cores.
# Benchmarks are left out: they measure nothing under the sanitizers; the run command builds them.
# Warnings fail this build: every file of ours is compiled in it, so a new warning stops the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=None -DKST_SANITIZE=ON -DKST_WERROR=ON -DKST_BENCH=OFF -DCMAKE_CXX_FLAGS="-O1 -g1" -DCMAKE_C_FLAGS="-O1 -g1" >/dev/null
cmake --build build-test -j"$jobs"
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
ctest --test-dir build-test --output-on-failure -j"$jobs"
# The threaded parts once more under ThreadSanitizer: only their test programs are built.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=None -DKST_TSAN=ON -DKST_BENCH=OFF -DCMAKE_CXX_FLAGS="-O1 -g1" -DCMAKE_C_FLAGS="-O1 -g1" >/dev/null
cmake --build build-tsan -j"$jobs" --target test_engine_system test_sqrat test_engine_effect \
  test_platform_net test_engine_net test_port_os test_engine_script test_platform_sound test_port_sound \
  test_engine_anim test_platform_files
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" ctest --test-dir build-tsan --output-on-failure -j"$jobs" \
  -R '^(SystemTest|SystemInputTest|UpdateSignalTest|AsyncTest|TickThreadTest|FrameArenaTest|PoolTest|BMWorkerTest|BMDeviceTest|BMCacheTest|UDPLoopback|UDPIntroduction|UDPHostile|NetLoopback|NetNodeTest|NetScriptClasses|RawPeerFixture|DirectoryWatchTest|DirectoryWatchOpen|WatchDogScript|Sound|SoundBuffer|SoundDevice|StreamingSoundPlayer|VolumeController|PackagedSound|WaveData|AnimationBackgroundTest|AnimationSetBackground(BM|3D)Test|PackageSet)\.'
# Every libFuzzer harness of tests/fuzz (the fuzz_harnesses target names them all) built and linked
# by clang as scripts/fuzz.sh builds them: the libraries instrumented, each harness linked with
# -fsanitize=fuzzer. Code that only GCC takes, a clang warning in our code, or a harness that no
# longer links stops the run. Nothing runs here (the replay runners ran above), so the build is
# unoptimised and without debug information: about 6 CPU-minutes instead of 10.
CC=clang CXX=clang++ cmake -S . -B build-fuzz-check -G Ninja -DCMAKE_BUILD_TYPE=None -DKST_FUZZ=ON -DKST_WERROR=ON -DKST_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-O0 -g0" -DCMAKE_C_FLAGS="-O0 -g0" >/dev/null
cmake --build build-fuzz-check -j"$jobs" --target fuzz_harnesses
