// One machine of the demo as the README sets it up: the built kst and the demo package in a game
// folder of its own, with its demo.ini, run headless with its stderr in a file.
#pragma once

#include "tests/app/KstProcess.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace AppTest {

struct DemoMachine {
    TestSupport::TempDir game;
    TestSupport::TempDir runtime;
    std::unique_ptr<KstProcess> process;

    // `ini`: further lines of demo.ini's [demo] section. `replay`: the words of this machine's
    // fighter, written as input.rep, if it plays from a replay. `frames` 0: no update limit, so
    // that only what happens to the network or the settings ends it.
    void Prepare(const std::string& ini, const std::vector<std::uint16_t>& replay = {},
                 int frames = 0);
    // Each NAME=VALUE of `environment` is added to the child's, as KstProcess adds it;
    // `launcher`, when given, starts kst in turn (setpriv, to play as another user).
    void Start(const std::vector<std::string>& environment = {},
               const std::vector<std::string>& launcher = {});
    std::string Err();
    bool Has(const std::string& name);
    // True once the process has written something to stderr; false when it ended, or the limit
    // passed, without a word.
    bool WaitForWords(std::chrono::milliseconds limit = std::chrono::seconds(90));
};

// Where `text` first stands in the demo's scripts, as the VM names a line in an error
// ("data/script/settings.nut:12"); empty when no script holds it.
std::string DemoScriptLine(const std::string& text);

} // namespace AppTest
