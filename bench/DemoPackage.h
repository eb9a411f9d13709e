#pragma once
// The demo's fight packed as the build packs it (the scripts and the files the build writes),
// mounted as kst mounts it and booted on a hidden window, playing an hour-long replay of
// scripted moves; for benchmarks that drive its frames on the main thread.
#include "app/AppState.h"
#include "app/Boot.h"
#include "app/GameLoop.h"
#include "app/MainWindow.h"
#include "bench/BenchFolder.h"
#include "platform/files/PackageKey.h"
#include "platform/files/PackageSet.h"
#include "platform/input/InputRecorder.h"
#include "port/os/MessageQueue.h"
#include "tools/lib/PackageKeyPair.h"
#include "tools/lib/PackageWriter.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace DemoPackage {

// Input words of the demo's replays.
enum : std::uint16_t { kLeft = 1, kRight = 2, kUp = 4, kAttack = 16, kGuard = 32 };

// Both fighters' moves for an hour of play: they close in, trade blows, guard and jump, over
// and over, so rounds end and start again.
inline void WriteReplay(const char* name) {
    VL4::InputRecorder replay;
    for (std::uint32_t slot : {0u, 1u}) {
        replay.SetDevice(slot, nullptr);
        for (int frame = 0; frame < 216000; ++frame) {
            const int t = frame % 120;
            std::uint16_t word = 0;
            if (t < 24) word = slot == 0 ? kRight : kLeft;
            else if (t == 30 || t == 70) word = kAttack;
            else if (t >= 40 && t < 60) word = slot == 0 ? 0 : kGuard;
            else if (t == 90) word = kUp | (slot == 0 ? kLeft : kRight);
            replay.AppendFrame(slot, word);
        }
    }
    replay.Save(name, 44);
}

// The package goes into a folder of its own with a fresh key, with a demo.ini that skips the
// title and plays the replay; the folder becomes the working folder.
inline bool Pack(const BenchFolder& bench, VL4::PackageSet& packages) {
    if (bench.folder.empty()) return false;
    std::error_code error;
    std::filesystem::current_path(bench.folder, error);
    if (error) return false;
    auto key = Tools::PackageKeyPair::Generate(2048);
    if (!key || !key->SavePublic(VL4::PackageKeyFileName)) return false;
    Tools::PackageWriter demo;
    if (!demo.AddFolder(KST_DEMO_DIR) || !demo.AddFolder(KST_DEMO_BUILD_DIR) ||
        !demo.Write("kst.pak", *key))
        return false;
    WriteReplay("bench.rep");
    std::ofstream("demo.ini") << "[demo]\r\ntitle=0\r\nreplay=bench.rep\r\n";
    if (!packages.Mount("kst.pak", VL4::BuildPackageKey())) return false;
    packages.SetCurrent();
    return true;
}

// Once per process: packs, opens the window, boots, and plays the first frames, which compile
// the programs they draw with and are not what a benchmark measures.
inline bool Start() {
    static const bool started = [] {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        static BenchFolder folder;
        static VL4::PackageSet packages;
        if (!Pack(folder, packages)) return false;
        if (!CreateMainWindow(1280, 720, "kst_trial", "kst bench") || !BootEngine()) return false;
        // The shell goes down in order, as after kst's message loop: the engine lets go of the
        // documents, fonts and device before the singletons made during the boot are destroyed.
        std::atexit([] {
            Shutdown();
            GetAppState().window.reset();
            port::os::Shutdown();
        });
        for (int i = 0; i < 3; ++i) {
            UpdateFrame();
            RenderFrame();
        }
        return true;
    }();
    return started;
}

}  // namespace DemoPackage
