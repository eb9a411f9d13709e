// File names in demo.ini as a player writes them: saved as UTF-8 by a Linux editor or as Shift-JIS,
// spelt as absolute paths, through links and hard links, or out of the game folder and back. A
// name reaches the file a file manager shows by that name, or the start is refused with a line
// that names the setting; two settings that reach one file, or a setting that reaches one of the
// game's own files, are refused however they are spelt. A refused start leaves every file of the
// game folder as it was, byte for byte; a name the start accepts is saved under that name.

#include "tests/app/DemoFiles.h"
#include "tests/app/DemoMachine.h"
#include "tests/app/KstProcess.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace DemoFileNamesTestFile {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Room for a sanitizer build on a loaded machine: to boot and say something, then to end once it
// has.
constexpr auto kSaysSomething = 90s;
constexpr auto kEndsAfterward = 60s;

// Characters as UTF-8 and as Shift-JIS (code page 932) spell them.
const std::string kEAcute = "\xC3\xA9";  // é, not in Shift-JIS
const std::string kAMacron = "\xC4\x81"; // ā, not in Shift-JIS
const std::string kYen = "\xC2\xA5";     // ¥, which Shift-JIS spells as its backslash
const std::string kHalfWidthTeU = "\xEF\xBE\x83\xEF\xBD\xA9"; // ﾃｩ, é's bytes read as Shift-JIS
const std::string kSaveU = "\xE3\x82\xBB\xE3\x83\xBC\xE3\x83\x96"; // セーブ
const std::string kSaveS = "\x83\x5A\x81\x5B\x83\x75";
// 記録, whose UTF-8 bytes read as Shift-JIS are other characters
const std::string kRecordU = "\xE8\xA8\x98\xE9\x8C\xB2";
const std::string kSeU = "\xE3\x82\xBB"; // セ
const std::string kSeS = "\x83\x5A";
const std::string kTableU = "\xE8\xA1\xA8"; // 表, whose second Shift-JIS byte is a backslash
const std::string kTableS = "\x95\x5C";

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

struct NameCase {
    const char* what;
    // [demo] lines after frames= and title=0, in the bytes the editor saved; "<game>" stands for
    // the game folder's absolute path and "<name>" for its own name, here and in `line`.
    std::string ini;
    // The whole of stderr after "kst: FILE:N: "; empty: the demo plays its frames and says
    // nothing.
    std::string line;
    std::string found;                   // text on the line of the demo's scripts that says it
    std::vector<std::string> saved = {}; // files the run must leave behind, not empty (UTF-8)
};

std::string Filled(std::string text, const std::string& game) {
    const std::string name = fs::path(game).filename().string();
    for (const auto& [mark, value] : {std::pair{"<game>", game}, std::pair{"<name>", name}})
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
            text.replace(at, std::string(mark).size(), value);
    return text;
}

TEST(DemoFileNamesTest, ANameReachesTheFileItNamesOrTheStartIsRefusedAndNothingIsLost) {
    KST_SKIP_WITHOUT_TREES();
    const std::string shiftJis =
        " holds a character that Shift-JIS, the game's code page, cannot hold";
    const std::string foundShiftJis = "\" holds a character that Shift-JIS";
    const std::string writable = "\" cannot be written: ";
    const std::string same = "\" name the same file";
    const std::string needed = ", a file the game itself needs";
    // Every game folder holds input.rep and AB.rpl (replays), the folders sub and ā, a symbolic
    // link ini.lnk and a hard link ini.hard to demo.ini, and a symbolic link rep.lnk to
    // input.rep.
    const NameCase cases[] = {
        {"a record named with a character Shift-JIS lacks, in a UTF-8 demo.ini",
         "record=" + kEAcute + ".rpl\r\n", "record" + shiftJis, foundShiftJis},
        {"a replay named with a character Shift-JIS lacks", "replay=" + kEAcute + ".rpl\r\n",
         "replay" + shiftJis, foundShiftJis},
        {"a hash file named with a character Shift-JIS lacks", "hash=" + kEAcute + ".txt\r\n",
         "hash" + shiftJis, foundShiftJis},
        {"such a record beside a hash file in no folder",
         "record=" + kEAcute + ".rpl\r\nhash=nodir/h.txt\r\n", "record" + shiftJis, foundShiftJis},
        {"a record in kana beside a hash file in no folder",
         "record=" + kRecordU + ".rpl\r\nhash=nodir/h.txt\r\n",
         "the hash file \"nodir/h.txt" + writable + "there is no folder nodir", writable},
        {"such a record beside a hash file named as its bytes read in Shift-JIS",
         "record=" + kEAcute + ".rpl\r\nhash=" + kHalfWidthTeU + ".rpl\r\n", "record" + shiftJis,
         foundShiftJis},
        {"a record named with a yen sign, which Shift-JIS has no form of its own for",
         "record=" + kYen + "rec.rpl\r\n", "record" + shiftJis, foundShiftJis},
        {"a record name of 253 bytes that ends in such a character",
         "record=" + std::string(251, 'r') + kEAcute + "\r\n", "record" + shiftJis, foundShiftJis},
        {"a record name of 253 bytes of kana in UTF-8 is saved under that name",
         "record=" + Repeat(kSeU, 83) + ".rpl\r\n",
         "",
         "",
         {Repeat(kSeU, 83) + ".rpl"}},
        {"a Shift-JIS record name longer on the disk than a name may be",
         "record=" + Repeat(kSeS, 84) + ".rpl\r\n",
         "the record file \"" + Repeat(kSeS, 84) + ".rpl" + writable +
             "its name is longer than the disk takes (255 bytes in UTF-8)",
         writable},
        {"a Shift-JIS demo.ini names its files as a file manager shows them",
         "record=" + kSaveS + ".rpl\r\nhash=" + kTableS + ".txt\r\n",
         "",
         "",
         {kSaveU + ".rpl", kTableU + ".txt"}},
        {"a UTF-8 demo.ini names its files as a file manager shows them",
         "record=" + kRecordU + ".rpl\r\nhash=" + kTableU + ".txt\r\n",
         "",
         "",
         {kRecordU + ".rpl", kTableU + ".txt"}},
        {"hash names demo.ini by the game folder's absolute path", "hash=<game>/demo.ini\r\n",
         "hash=<game>/demo.ini names demo.ini" + needed, needed},
        {"hash names the replay by the game folder's absolute path",
         "replay=input.rep\r\nhash=<game>/input.rep\r\n",
         "replay=input.rep and hash=<game>/input.rep name the same file", same},
        {"hash names demo.ini through a symbolic link", "hash=ini.lnk\r\n",
         "hash=ini.lnk names demo.ini" + needed, needed},
        {"hash names demo.ini through a hard link", "hash=ini.hard\r\n",
         "hash=ini.hard names demo.ini" + needed, needed},
        {"the replay is a link to the hash file", "replay=rep.lnk\r\nhash=input.rep\r\n",
         "replay=rep.lnk and hash=input.rep name the same file", same},
        {"the replay out of the game folder and back into it",
         "replay=../<name>/AB.rpl\r\nhash=AB.rpl\r\n",
         "replay=../<name>/AB.rpl and hash=AB.rpl name the same file", same},
        {"the replay through the folder ā and back",
         "replay=" + kAMacron + "/../AB.rpl\r\nhash=AB.rpl\r\n", "replay" + shiftJis,
         foundShiftJis},
        {"a Shift-JIS demo.ini whose replay holds a lead byte before a separator",
         "; " + kSaveS + "\r\nreplay=" + kAMacron + "/../AB.rpl\r\nhash=AB.rpl\r\n",
         "replay" + shiftJis, foundShiftJis},
    };
    constexpr std::size_t kCases = std::size(cases);
    // A few at a time, so that a loaded machine boots each in good time.
    constexpr std::size_t kAtOnce = 4;
    AppTest::DemoMachine machines[kCases];
    std::map<std::string, std::string> before[kCases];
    for (std::size_t first = 0; first < kCases; first += kAtOnce) {
        const std::size_t end = std::min(kCases, first + kAtOnce);
        for (std::size_t i = first; i < end; ++i) {
            AppTest::DemoMachine& m = machines[i];
            const std::string& game = m.game.Path();
            ASSERT_NO_FATAL_FAILURE(
                m.Prepare(Filled(cases[i].ini, game), {AppTest::kRight, 0, AppTest::kAttack}, 12));
            fs::copy_file(m.game.File("input.rep"), m.game.File("AB.rpl"));
            fs::create_directory(m.game.File("sub"));
            fs::create_directory(m.game.File(kAMacron));
            fs::create_symlink("demo.ini", m.game.File("ini.lnk"));
            fs::create_hard_link(m.game.File("demo.ini"), m.game.File("ini.hard"));
            fs::create_symlink("input.rep", m.game.File("rep.lnk"));
            before[i] = AppTest::FolderContents(game);
            ASSERT_NO_FATAL_FAILURE(m.Start());
        }
        for (std::size_t i = first; i < end; ++i) {
            const NameCase& c = cases[i];
            AppTest::DemoMachine& m = machines[i];
            SCOPED_TRACE(c.what);
            if (c.line.empty()) {
                EXPECT_EQ(m.process->Wait(kSaysSomething + kEndsAfterward), 0) << m.Err();
                EXPECT_EQ(m.Err(), "");
            } else {
                const std::string at = AppTest::DemoScriptLine(c.found);
                EXPECT_NE(at, "") << c.found;
                EXPECT_TRUE(m.WaitForWords(kSaysSomething)) << "it said nothing";
                EXPECT_EQ(m.process->Wait(kEndsAfterward), 0) << m.Err();
                EXPECT_EQ(m.Err(), "kst: " + at + ": " + Filled(c.line, m.game.Path()) + "\n");
            }
            std::map<std::string, std::string> after = AppTest::FolderContents(m.game.Path());
            for (const std::string& saved : c.saved) {
                EXPECT_FALSE(after[saved].empty()) << saved;
                after.erase(saved);
            }
            // A refused start changes nothing; a run that plays changes only what it writes.
            EXPECT_EQ(after, before[i]);
        }
    }
}

} // namespace DemoFileNamesTestFile
