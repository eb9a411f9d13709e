// Boot to the first frame: the built kst started in a game folder of its own (the demo with the
// build's animation data and documents packed into kst.pak under a 2048-bit key; with the
// argument N > 0 also a second archive of N small entries as kstb.pak, the size of a game's
// index) whose demo.ini shows the title in its first update and ends it after the match's first
// frame, in the second, from the start of the process to its end; beside it, its anchor: the
// least program with the same OpenGL set-up presenting one cleared frame, from its start to its
// end. Both run headless (offscreen video, silent audio).
#include "bench/BenchFolder.h"
#include "platform/files/PackageKey.h"
#include "tools/lib/PackageKeyPair.h"
#include "tools/lib/PackageWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct GameFolder : BenchFolder {
    std::string kst;
    bool ready = false;

    explicit GameFolder(int secondEntries) {
        if (folder.empty()) return;
        kst = folder + "/kst";
        std::error_code error;
        // kst finds its data beside its own file, so it runs from a copy in the folder.
        fs::copy_file(KST_EXE, kst, error);
        fs::create_directory(folder + "/run", error);
        if (error) return;
        auto key = Tools::PackageKeyPair::Generate(2048);
        if (!key || !key->SavePublic(folder + "/" + VL4::PackageKeyFileName)) return;
        Tools::PackageWriter demo;
        // The demo as the build packs it: its scripts and the data the build wrote.
        if (!demo.AddFolder(KST_DEMO_DIR) || !demo.AddFolder(KST_DEMO_BUILD_DIR) ||
            !demo.Write(folder + "/kst.pak", *key))
            return;
        if (secondEntries > 0) {
            Tools::PackageWriter second;
            for (int i = 0; i < secondEntries; ++i)
                if (!second.AddFile("data/d" + std::to_string(i % 40) + "/file" + std::to_string(i),
                                    std::vector<std::uint8_t>(64 + i % 200, std::uint8_t(i))))
                    return;
            if (!second.Write(folder + "/kstb.pak", *key)) return;
        }
        std::ofstream(folder + "/demo.ini") << "[demo]\r\nframes=1\r\ntitle=1\r\n";
        ready = true;
    }
};

GameFolder& Shared(int secondEntries) {
    static std::map<int, GameFolder> folders;
    return folders.try_emplace(secondEntries, secondEntries).first->second;
}

// Runs the program headless with its output dropped; the wall time from its start to its end,
// or a negative time when it could not start or did not end with code 0.
double RunSeconds(const std::string& program, const std::string& runtimeDir) {
    std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                                    "XDG_RUNTIME_DIR=" + runtimeDir};
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string name = program;
    char* argv[] = {name.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1.0;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1.0;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took.count() : -1.0;
}

void Measure(benchmark::State& state, const GameFolder& f, const std::string& program) {
    if (!f.ready) {
        state.SkipWithError("the game folder could not be made");
        return;
    }
    for (auto _ : state) {
        const double seconds = RunSeconds(program, f.folder + "/run");
        if (seconds < 0) {
            state.SkipWithError("the program did not run to its end");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_BootToFirstFrame(benchmark::State& state) {
    const GameFolder& f = Shared(static_cast<int>(state.range(0)));
    Measure(state, f, f.kst);
}

void BM_PlainFirstFrameAnchor(benchmark::State& state) {
    Measure(state, Shared(0), KST_ANCHOR_EXE);
}

} // namespace

BENCHMARK(BM_BootToFirstFrame)
    ->ArgName("kstb_entries")
    ->Arg(0)
    ->Arg(3000)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFirstFrameAnchor)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
