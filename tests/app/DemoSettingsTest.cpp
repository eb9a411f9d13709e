// demo.ini as a player edits it: a setting the demo cannot use ends the demo at once with one line
// that names the setting or the file and says why, from the line of the demo's scripts that found
// it; it is never read as something else, and no file is left behind by a refused run.

#include "tests/app/DemoFiles.h"
#include "tests/app/DemoMachine.h"
#include "tests/app/KstProcess.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace DemoSettingsTestFile {

using namespace std::chrono_literals;

// Room for a sanitizer build on a loaded machine: to boot and say something, then to end once it
// has.
constexpr auto kSaysSomething = 90s;
constexpr auto kEndsAfterward = 60s;

struct SettingCase {
    const char* what;
    std::string ini;  // the whole [demo] section
    std::string line; // the one line on stderr, without "kst: data/script/NAME.nut:N: "; empty:
                      // none, and the demo ends by its frames
    std::string found =
        "\" is a whole number from \""; // text on the line of the demo's scripts that says it
};

TEST(DemoSettingsTest, ASettingTheDemoCannotUseEndsItWithALineThatNamesIt) {
    KST_SKIP_WITHOUT_TREES();
    // The host's port, and one where nobody answers.
    const int port = AppTest::FreeUdpPort(), nobody = AppTest::FreeUdpPort();
    ASSERT_GT(port, 0);
    ASSERT_GT(nobody, 0);
    ASSERT_NE(port, nobody);
    const std::string at = "address=127.0.0.1\r\nport=" + std::to_string(nobody) + "\r\n";
    const std::string writable = "\" cannot be written: ";
    const std::string missingFolder = "there is no folder nofolder";
    const SettingCase cases[] = {
        {"a port with letters after it", "net=host\r\nport=" + std::to_string(port) + "x\r\n",
         "port is a whole number from 1 to 65535, not \"" + std::to_string(port) + "x\""},
        {"a watchport that is no number", "net=join\r\nwatchport=abc\r\n" + at,
         "watchport is a whole number from 1 to 65535, not \"abc\""},
        {"frames below zero", "frames=-1\r\ntitle=0\r\n",
         "frames is a whole number from 0 to 2147483647, not \"-1\""},
        {"frames past the largest number", "frames=4294967296\r\ntitle=0\r\n",
         "frames is a whole number from 0 to 2147483647, not \"4294967296\""},
        {"a title with a fraction", "title=2.5\r\n",
         "title is a whole number from 0 to 2147483647, not \"2.5\""},
        {"an empty round", "title=0\r\nround=\r\n",
         "round is a whole number from 1 to 35791394, not \"\""},
        {"a round of no seconds", "title=0\r\nround=0\r\n",
         "round is a whole number from 1 to 35791394, not \"0\""},
        {"an empty address", "net=join\r\naddress=\r\nport=" + std::to_string(nobody) + "\r\n",
         "address is empty; network play needs the other machine's address",
         "throw \"address is empty"},
        {"a hash file in a folder that does not exist", "title=0\r\nhash=nofolder/hash.txt\r\n",
         "the hash file \"nofolder/hash.txt" + writable + missingFolder, writable},
        {"a record in a folder that does not exist", "title=0\r\nrecord=nofolder/match.rep\r\n",
         "the record file \"nofolder/match.rep" + writable + missingFolder, writable},
        {"a record outside the game folder", "title=0\r\nrecord=../outside.rep\r\n",
         "the record file \"../outside.rep" + writable + "outside the game folder", writable},
        {"settings at the ends of their ranges, with blanks around them",
         "frames= 3 \r\ntitle=0\r\nround=1\r\nhash=hash.txt\r\n", ""},
    };
    constexpr std::size_t kCases = std::size(cases);
    // A few at a time, so that a loaded machine boots each in good time.
    constexpr std::size_t kAtOnce = 4;
    AppTest::DemoMachine machines[kCases];
    for (std::size_t first = 0; first < kCases; first += kAtOnce) {
        const std::size_t end = std::min(kCases, first + kAtOnce);
        for (std::size_t i = first; i < end; ++i) {
            ASSERT_NO_FATAL_FAILURE(machines[i].Prepare(""));
            std::ofstream(machines[i].game.File("demo.ini")) << "[demo]\r\n" << cases[i].ini;
            ASSERT_NO_FATAL_FAILURE(machines[i].Start());
        }
        for (std::size_t i = first; i < end; ++i) {
            const SettingCase& c = cases[i];
            AppTest::DemoMachine& m = machines[i];
            SCOPED_TRACE(c.what);
            if (c.line.empty()) {
                // Nothing to say: only a hang is caught.
                EXPECT_EQ(m.process->Wait(kSaysSomething + kEndsAfterward), 0) << m.Err();
                EXPECT_EQ(m.Err(), "");
                EXPECT_EQ(AppTest::ReadDemoHashes(m.game.File("hash.txt")).size(), 3u);
                continue;
            }
            const std::string at = AppTest::DemoScriptLine(c.found);
            EXPECT_NE(at, "") << c.found;
            EXPECT_TRUE(m.WaitForWords(kSaysSomething)) << "it said nothing";
            EXPECT_EQ(m.process->Wait(kEndsAfterward), 0) << m.Err();
            EXPECT_EQ(m.Err(), "kst: " + at + ": " + c.line + "\n");
        }
    }
    // A refused run leaves no file of its own behind.
    for (AppTest::DemoMachine& m : machines) {
        EXPECT_FALSE(m.Has("nofolder"));
        EXPECT_FALSE(m.Has("../outside.rep"));
    }
}

} // namespace DemoSettingsTestFile
