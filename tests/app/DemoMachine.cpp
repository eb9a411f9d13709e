/*
 * Runs one kst in temporary folders of its own and lets a test watch it. Prepare fills the game
 * folder and must come before Start, which launches the program. Its stderr goes to a file that
 * Err reads afresh on each call, so the words can be checked during the run or after it.
 */
#include "tests/app/DemoMachine.h"

#include "tests/app/DemoFiles.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace AppTest {

void DemoMachine::Prepare(const std::string& ini, const std::vector<std::uint16_t>& replay,
                          int frames) {
    ASSERT_TRUE(PrepareKst(game.Path(), runtime.Path()));
    ASSERT_NO_FATAL_FAILURE(PackDemo(game.Path()));
    if (!replay.empty()) {
        // The fighter's words fill the first slot; the second stays empty.
        ASSERT_NO_FATAL_FAILURE(WriteDemoReplay(game.Path(), "input.rep", replay, {}));
    }
    WriteDemoIni(game.Path(), frames, ini);
}

void DemoMachine::Start(const std::vector<std::string>& environment,
                        const std::vector<std::string>& launcher) {
    // Another Start replaces the process but keeps both folders, so a restarted machine finds its
    // earlier files.
    process =
        std::make_unique<KstProcess>(game.File("kst"), runtime.Path() + "/run", runtime.File("err"),
                                     environment, StandardOutputs{}, launcher);
    ASSERT_GT(process->Pid(), 0);
}

std::string DemoMachine::Err() {
    return ReadText(runtime.File("err"));
}

bool DemoMachine::Has(const std::string& name) {
    return std::filesystem::exists(game.File(name));
}

bool DemoMachine::WaitForWords(std::chrono::milliseconds limit) {
    if (!process) return false;
    return process->WaitUntil([&] { return !Err().empty(); }, limit);
}

std::string DemoScriptLine(const std::string& text) {
    std::vector<std::filesystem::path> scripts;
    for (const auto& entry :
         std::filesystem::directory_iterator(TestSupport::SourceTree() + "/demo/data/script"))
        if (entry.path().extension() == ".nut") scripts.push_back(entry.path());
    // Directory order is unspecified; sorting makes the first match the same on every run.
    std::sort(scripts.begin(), scripts.end());
    for (const std::filesystem::path& script : scripts) {
        const std::string source = ReadText(script.string());
        const std::size_t at = source.find(text);
        if (at == std::string::npos) continue;
        const auto line = 1 + std::count(source.begin(), source.begin() + std::ptrdiff_t(at), '\n');
        return "data/script/" + script.filename().string() + ":" + std::to_string(line);
    }
    return "";
}

} // namespace AppTest
