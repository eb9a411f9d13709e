#include "tests/app/DemoMachine.h"

#include "tests/app/DemoFiles.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace AppTest {

void DemoMachine::Prepare(const std::string& ini, const std::vector<std::uint16_t>& replay,
                          int frames) {
    ASSERT_TRUE(PrepareKst(game.Path(), runtime.Path()));
    ASSERT_NO_FATAL_FAILURE(PackDemo(game.Path()));
    if (!replay.empty()) {
        ASSERT_NO_FATAL_FAILURE(WriteDemoReplay(game.Path(), "input.rep", replay, {}));
    }
    WriteDemoIni(game.Path(), frames, ini);
}

void DemoMachine::Start() {
    process = std::make_unique<KstProcess>(game.File("kst"), runtime.Path() + "/run",
                                           runtime.File("err"));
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

int FightLine(const std::string& text) {
    const std::string source = ReadText(TestSupport::SourceTree() + "/demo/data/script/fight.nut");
    const std::size_t at = source.find(text);
    if (at == std::string::npos) return 0;
    return 1 + int(std::count(source.begin(), source.begin() + std::ptrdiff_t(at), '\n'));
}

} // namespace AppTest
