// demo.ini's file settings as a player edits them: two settings naming one file, a setting naming
// one of the game's own files, a value longer than the settings reader takes, a demo.ini that is
// there but cannot be read, a save that fails, a hash file that another demo writes, and files
// the player may not write as the demo would write them. A refused
// start says so in one line and leaves every file in the game folder as it was, byte for byte; a
// name the folder takes is saved.

#include "port/os/Profile.h"
#include "tests/app/DemoFiles.h"
#include "tests/app/DemoMachine.h"
#include "tests/app/KstProcess.h"
#include "tests/support/OtherUsers.h"
#include "tests/support/OwnMounts.h"
#include "tests/support/TempDir.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <linux/fs.h>
#include <map>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace DemoSettingFilesTestFile {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Room for a sanitizer build on a loaded machine: to boot and say something, then to end once it
// has.
constexpr auto kSaysSomething = 90s;
constexpr auto kEndsAfterward = 60s;

// How demo.ini stands: as written; a folder or a pipe in its place; without read permission; its
// lines followed by a comment that makes it 5 MiB, or exactly as long as the settings reader
// takes; a symbolic link to a file that is not there.
enum class IniForm { File, Folder, Fifo, Unreadable, FiveMiB, Longest, LinkToNothing };

struct FileCase {
    const char* what;
    std::string ini;   // [demo] lines after frames= (and title=0 unless the lines set it)
    int frames = 0;    // 0: the demo ends only by what it says
    std::string line;  // the whole of stderr: a boot error's text after "kst: FILE:N: " when
                       // `found` is given, else as it stands; empty: nothing
    std::string found; // text on the line of the demo's scripts that says it
    IniForm form = IniForm::File;
    std::string saved = "";   // a file the run must leave behind, not empty
    std::string dropped = ""; // a folder taken away once the match runs (its hash file is there)
};

TEST(DemoSettingFilesTest, FileSettingsThatWouldLoseAFileAreRefusedAndEverySaveIsKeptOrReported) {
    KST_SKIP_WITHOUT_TREES();
    const int nobody = AppTest::FreeUdpPort();
    ASSERT_GT(nobody, 0);
    const std::string join =
        "net=join\r\naddress=127.0.0.1\r\nport=" + std::to_string(nobody) + "\r\n";
    const std::string same = "\" name the same file";
    const std::string needed = ", a file the game itself needs";
    const std::string tooLong = " is too long (the demo takes";
    const std::string tooLongText = " is too long (the demo takes a setting of at most 253 bytes)";
    const std::string unreadable = "\"demo.ini cannot be read: ";
    const std::string as(200, 'a'), bs(60, 'b');
    const bool root = geteuid() == 0;
    // Every game folder holds input.rep (a replay), match.rep (an earlier record), hash.txt (an
    // earlier hash file) and the folders `as` and sub.
    const FileCase cases[] = {
        {"hash names the record, joining where nobody answers",
         join + "record=match.rep\r\nhash=match.rep\r\n", 0,
         "record=match.rep and hash=match.rep name the same file", same},
        {"hash names the record offline, as ./ and with a doubled separator",
         "record=match.rep\r\nhash=.//match.rep\r\n", 12,
         "record=match.rep and hash=.//match.rep name the same file", same},
        {"hash names the replay with a backslash", "replay=input.rep\r\nhash=.\\input.rep\r\n", 12,
         "replay=input.rep and hash=.\\input.rep name the same file", same},
        {"record names the replay through a folder and back",
         "replay=sub/../input.rep\r\nrecord=input.rep\r\n", 12,
         "replay=sub/../input.rep and record=input.rep name the same file", same},
        {"record names demo.ini", "record=demo.ini\r\n", 12,
         "record=demo.ini names demo.ini" + needed, needed},
        {"hash names demo.ini", "hash=./demo.ini\r\n", 12,
         "hash=./demo.ini names demo.ini" + needed, needed},
        {"hash names the key file", "hash=kst.pub\r\n", 12, "hash=kst.pub names kst.pub" + needed,
         needed},
        {"a port longer than the reader takes",
         "net=host\r\nport=" + std::string(253, '0') + "7000\r\n", 0, "port" + tooLongText,
         tooLong},
        {"a hash name longer than the reader takes", "hash=" + as + "/" + bs + ".txt\r\n", 12,
         "hash" + tooLongText, tooLong},
        {"a record name longer than the reader takes", "record=" + as + "/" + bs + ".rep\r\n", 12,
         "record" + tooLongText, tooLong},
        {"a title that is no number, after an earlier hash file", "title=x\r\nhash=hash.txt\r\n",
         12, "title is a whole number from 0 to 2147483647, not \"x\"",
         "\" is a whole number from \""},
        {"demo.ini is a folder", "", 0, "demo.ini cannot be read: it is a folder", unreadable,
         IniForm::Folder},
        {"demo.ini is a pipe", "", 0,
         "demo.ini cannot be read: it is not a regular file the demo may read", unreadable,
         IniForm::Fifo},
        {"demo.ini may not be read", "", 0,
         "demo.ini cannot be read: it is not a regular file the demo may read", unreadable,
         IniForm::Unreadable},
        {"demo.ini is larger than the settings reader takes", "net=bogus\r\n", 0,
         "demo.ini cannot be read: it is larger than the 4 MiB the settings reader takes",
         unreadable, IniForm::FiveMiB},
        {"demo.ini is as large as the settings reader takes", "net=bogus\r\n", 0,
         "net is host, join or watch, not bogus", "\"net is host, join or watch, not \"",
         IniForm::Longest},
        {"demo.ini is a link to nothing", "", 0,
         "demo.ini cannot be read: it is a symbolic link that leads to no file", unreadable,
         IniForm::LinkToNothing},
        {"a record name of 250 bytes", "record=" + std::string(246, 'r') + ".rep\r\n", 12, "", "",
         IniForm::File, std::string(246, 'r') + ".rep"},
        {"a record whose folder goes while the match runs",
         "record=sub/match.rep\r\nhash=played.txt\r\nround=2\r\n", 200,
         "demo: the record file \"sub/match.rep\" could not be saved: there is no folder sub", "",
         IniForm::File, "played.txt", "sub"},
    };
    constexpr std::size_t kCases = std::size(cases);
    // A few at a time, so that a loaded machine boots each in good time.
    constexpr std::size_t kAtOnce = 4;
    AppTest::DemoMachine machines[kCases];
    std::map<std::string, std::string> before[kCases];
    for (std::size_t first = 0; first < kCases; first += kAtOnce) {
        const std::size_t end = std::min(kCases, first + kAtOnce);
        for (std::size_t i = first; i < end; ++i) {
            const FileCase& c = cases[i];
            AppTest::DemoMachine& m = machines[i];
            if (c.form == IniForm::Unreadable && root) continue;
            ASSERT_NO_FATAL_FAILURE(
                m.Prepare(c.ini, {AppTest::kRight, 0, AppTest::kAttack}, c.frames));
            ASSERT_NO_FATAL_FAILURE(AppTest::WriteDemoReplay(
                m.game.Path(), "match.rep", {AppTest::kLeft, AppTest::kUp}, {AppTest::kGuard, 0}));
            std::ofstream(m.game.File("hash.txt")) << "1 811c9dc5 100 100 3599 -1 0\n";
            fs::create_directory(m.game.File(as));
            fs::create_directory(m.game.File("sub"));
            const std::string ini = m.game.File("demo.ini");
            if (c.form == IniForm::Folder) {
                fs::remove(ini);
                fs::create_directory(ini);
            } else if (c.form == IniForm::Fifo) {
                fs::remove(ini);
                ASSERT_EQ(mkfifo(ini.c_str(), 0666), 0);
            } else if (c.form == IniForm::Unreadable) {
                fs::permissions(ini, fs::perms::none);
            } else if (c.form == IniForm::FiveMiB || c.form == IniForm::Longest) {
                const std::size_t size =
                    c.form == IniForm::FiveMiB ? 5u << 20 : port::os::kMaxProfileBytes;
                const std::size_t lines = fs::file_size(ini);
                ASSERT_LT(lines, size);
                std::ofstream(ini, std::ios::app) << std::string(size - lines, ';');
                ASSERT_EQ(fs::file_size(ini), size);
            } else if (c.form == IniForm::LinkToNothing) {
                fs::remove(ini);
                fs::create_symlink("nothing.ini", ini);
            }
            before[i] = AppTest::FolderContents(m.game.Path());
            ASSERT_NO_FATAL_FAILURE(m.Start());
        }
        for (std::size_t i = first; i < end; ++i) {
            const FileCase& c = cases[i];
            AppTest::DemoMachine& m = machines[i];
            if (c.dropped.empty() || !m.process) continue;
            SCOPED_TRACE(c.what);
            // The hash file is opened once every setting has passed; the first save comes
            // with the end of the first round, seconds later.
            EXPECT_TRUE(m.process->WaitUntil([&] { return m.Has(c.saved); }, kSaysSomething));
            fs::remove_all(m.game.File(c.dropped));
        }
        for (std::size_t i = first; i < end; ++i) {
            const FileCase& c = cases[i];
            AppTest::DemoMachine& m = machines[i];
            SCOPED_TRACE(c.what);
            if (!m.process) {
                std::cout << "skipped as root: " << c.what << "\n";
                continue;
            }
            if (c.line.empty()) {
                EXPECT_EQ(m.process->Wait(kSaysSomething + kEndsAfterward), 0) << m.Err();
                EXPECT_EQ(m.Err(), "");
            } else {
                EXPECT_TRUE(m.WaitForWords(kSaysSomething)) << "it said nothing";
                EXPECT_EQ(m.process->Wait(kEndsAfterward), 0) << m.Err();
                if (c.found.empty()) {
                    EXPECT_EQ(m.Err(), c.line + "\n");
                } else {
                    const std::string at = AppTest::DemoScriptLine(c.found);
                    EXPECT_NE(at, "") << c.found;
                    EXPECT_EQ(m.Err(), "kst: " + at + ": " + c.line + "\n");
                }
            }
            std::map<std::string, std::string> after = AppTest::FolderContents(m.game.Path());
            if (!c.saved.empty()) {
                EXPECT_FALSE(after[c.saved].empty()) << c.saved;
                after.erase(c.saved);
            }
            if (!c.dropped.empty()) before[i].erase(c.dropped + "/");
            // A refused start changes nothing; a run that plays changes only what it writes.
            EXPECT_EQ(after, before[i]);
        }
    }
}

// A game kept on an exFAT stick, through its FUSE driver: the stick finds a name in any case, but
// gives each spelling an inode number of its own. A setting that names one of the game's own
// files, or the file another setting names, in another case is refused as the same spelling is,
// and every file stays as it was.
TEST(DemoSettingFilesTest, OnACaseInsensitiveStickNoSpellingPassesForAnotherFile) {
    KST_SKIP_WITHOUT_TREES();
    const struct {
        const char* ini;
        std::string line;
        std::string found;
    } cases[] = {
        {"hash=KST.PUB\r\n", "hash=KST.PUB names kst.pub, a file the game itself needs",
         ", a file the game itself needs"},
        {"record=Demo.ini\r\n", "record=Demo.ini names demo.ini, a file the game itself needs",
         ", a file the game itself needs"},
        // Neither file is there yet: both names would make one file.
        {"record=Match.rep\r\nhash=sub/../MATCH.REP\r\n",
         "record=Match.rep and hash=sub/../MATCH.REP name the same file", "\" name the same file"},
    };
    constexpr std::size_t kCases = std::size(cases);
    TestSupport::TempDir images;
    const std::string why = TestSupport::WithOwnMounts([&] {
        AppTest::DemoMachine machines[kCases];
        std::unique_ptr<TestSupport::ExfatMount> sticks[kCases];
        std::map<std::string, std::string> before[kCases];
        for (std::size_t i = 0; i < kCases; ++i) {
            AppTest::DemoMachine& m = machines[i];
            sticks[i] = std::make_unique<TestSupport::ExfatMount>(
                images.File("stick" + std::to_string(i)), m.game.Path());
            if (!sticks[i]->Missing().empty()) GTEST_SKIP() << sticks[i]->Missing();
            ASSERT_NO_FATAL_FAILURE(m.Prepare(cases[i].ini, {}, 12));
            fs::create_directory(m.game.File("sub"));
            before[i] = AppTest::FolderContents(m.game.Path());
            ASSERT_NO_FATAL_FAILURE(m.Start());
        }
        for (std::size_t i = 0; i < kCases; ++i) {
            AppTest::DemoMachine& m = machines[i];
            SCOPED_TRACE(cases[i].ini);
            EXPECT_TRUE(m.WaitForWords(kSaysSomething)) << "it said nothing";
            EXPECT_EQ(m.process->Wait(kEndsAfterward), 0) << m.Err();
            EXPECT_EQ(m.Err(), "kst: " + AppTest::DemoScriptLine(cases[i].found) + ": " +
                                   cases[i].line + "\n");
            EXPECT_EQ(AppTest::FolderContents(m.game.Path()), before[i]);
            m.process.reset();
        }
    });
    if (!why.empty()) GTEST_SKIP() << why;
}

// The hash file on a disk that fills while the match runs: the demo says so in one line, with the
// system's reason, and plays to its end, and the file keeps whole lines only, the frames from the
// first on.
TEST(DemoSettingFilesTest, AHashFileOnAFullDiskSaysSoAndKeepsWholeLines) {
    KST_SKIP_WITHOUT_TREES();
    const std::string why = TestSupport::WithOwnMounts([&] {
        AppTest::DemoMachine m;
        ASSERT_NO_FATAL_FAILURE(m.Prepare("hash=full/hash.txt\r\n", {}, 400));
        const std::string full = m.game.File("full");
        const std::string noRoom = TestSupport::MountSmallFileSystem(full, 1u << 16);
        if (!noRoom.empty()) GTEST_SKIP() << noRoom;
        // Room for a page of lines, which a line does not fill to its end.
        ASSERT_TRUE(TestSupport::FillFileSystem(full + "/filler"));
        fs::resize_file(full + "/filler", fs::file_size(full + "/filler") - 4096);
        ASSERT_NO_FATAL_FAILURE(m.Start());
        EXPECT_EQ(m.process->Wait(kSaysSomething + kEndsAfterward), 0) << m.Err();
        EXPECT_EQ(m.Err(), "demo: the hash file \"full/hash.txt\" could not be written whole (No "
                           "space left on device); it keeps the frames written before\n");
        const std::string hashes = TestSupport::ReadText(full + "/hash.txt");
        ASSERT_FALSE(hashes.empty());
        ASSERT_EQ(hashes.back(), '\n');
        std::size_t frame = 0;
        for (std::size_t at = 0; at < hashes.size(); at = hashes.find('\n', at) + 1) {
            const std::string line = hashes.substr(at, hashes.find('\n', at) - at);
            EXPECT_EQ(line.rfind(std::to_string(++frame) + " ", 0), 0u) << line;
            EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 6) << line;
        }
        EXPECT_LT(frame, 400u);
        ::umount(full.c_str());
    });
    if (!why.empty()) GTEST_SKIP() << why;
}

// Lines of a hash file that are whole and number every frame from the first on; the count of
// them, or 0 when any line is cut, repeated or missing.
std::size_t WholeFrameLines(const std::string& hashes) {
    if (hashes.empty() || hashes.back() != '\n') return 0;
    std::size_t frame = 0;
    for (std::size_t at = 0; at < hashes.size(); at = hashes.find('\n', at) + 1) {
        const std::string line = hashes.substr(at, hashes.find('\n', at) - at);
        if (line.rfind(std::to_string(++frame) + " ", 0) != 0 ||
            std::count(line.begin(), line.end(), ' ') != 6)
            return 0;
    }
    return frame;
}

// Two game folders that share a folder (bound into both, as a synced or network folder is), each
// demo.ini naming one hash file there: the demo started while the other writes it is refused at
// its start with one line and leaves the file alone; the other plays on, and its file holds a
// whole line for every frame it played, from the first on.
TEST(DemoSettingFilesTest, AHashFileAnotherDemoWritesIsRefusedAtTheStart) {
    KST_SKIP_WITHOUT_TREES();
    TestSupport::TempDir shared;
    const std::string hashFile = shared.File("h.txt");
    const std::string why = TestSupport::WithOwnMounts([&] {
        AppTest::DemoMachine first, second;
        // Let go before the game folders go, so that removing them stops at the shared folder.
        struct Bound {
            std::vector<std::string> at;
            ~Bound() {
                for (const std::string& folder : at)
                    ::umount2(folder.c_str(), MNT_DETACH);
            }
        } bound;
        ASSERT_NO_FATAL_FAILURE(first.Prepare("hash=shared/h.txt\r\n"));
        ASSERT_NO_FATAL_FAILURE(second.Prepare("hash=shared/h.txt\r\n", {}, 12));
        for (AppTest::DemoMachine* m : {&first, &second}) {
            const std::string folder = m->game.File("shared");
            fs::create_directory(folder);
            if (::mount(shared.Path().c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
                GTEST_SKIP() << "no folder can be bound into another here (mount: "
                             << std::strerror(errno) << ")";
            bound.at.push_back(folder);
        }
        ASSERT_NO_FATAL_FAILURE(first.Start());
        ASSERT_TRUE(first.process->WaitUntil(
            [&] { return WholeFrameLines(AppTest::ReadText(hashFile)) > 0; }, kSaysSomething))
            << first.Err();
        ASSERT_NO_FATAL_FAILURE(second.Start());
        EXPECT_TRUE(second.WaitForWords(kSaysSomething)) << "it said nothing";
        EXPECT_EQ(second.process->Wait(kEndsAfterward), 0) << second.Err();
        EXPECT_EQ(second.Err(),
                  "demo: the hash file \"shared/h.txt\" is being written by another game\n");
        // The first goes on writing, after the second has ended.
        const std::size_t before = WholeFrameLines(AppTest::ReadText(hashFile));
        EXPECT_GT(before, 0u);
        EXPECT_TRUE(first.process->WaitUntil(
            [&] { return WholeFrameLines(AppTest::ReadText(hashFile)) > before + 10; },
            kSaysSomething))
            << first.Err();
        ASSERT_TRUE(first.process->Signal(SIGTERM));
        EXPECT_EQ(first.process->Wait(kEndsAfterward), 0) << first.Err();
        EXPECT_EQ(first.Err(), "");
        EXPECT_GT(WholeFrameLines(AppTest::ReadText(hashFile)), before + 10);
    });
    if (!why.empty()) GTEST_SKIP() << why;
}

// Whether the file's append-only flag could be set (or cleared): only root sets it, and only
// where the file system keeps it.
bool SetAppendOnly(const std::string& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (set) {
        flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
        set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return set;
}

// The demo played by a user of the test's own, whose hash= or record= file the demo may not
// write as it would write it: a hash file of root's, a hash file that can only be added to (its
// append-only flag set), which the demo cannot empty, and a record over another user's file in a
// sticky folder, which the folder lets no one but that user replace. The start check says, in
// its line, the system's own reason, and the demo does not start; every file stays as it was.
TEST(DemoSettingFilesTest, TheStartCheckSaysTheSystemsOwnReasonAFileCannotBeWritten) {
    KST_SKIP_WITHOUT_TREES();
    if (::geteuid() != 0) GTEST_SKIP() << "users of the test's own and files of root's need root";
    const uid_t player = TestSupport::IdOfItsOwn(0), other = TestSupport::IdOfItsOwn(1);
    enum class Form { RootsFile, AppendOnly, OthersInSticky };
    const struct {
        const char* what;
        const char* ini;
        Form form;
        const char* line;
    } cases[] = {
        {"a hash file of root's", "hash=hash.txt\r\n", Form::RootsFile,
         "the hash file \"hash.txt\" cannot be written: Permission denied"},
        {"an append-only hash file", "hash=hash.txt\r\n", Form::AppendOnly,
         "the hash file \"hash.txt\" cannot be written: Operation not permitted"},
        {"a record over another user's file in a sticky folder", "record=shared/r.rep\r\n",
         Form::OthersInSticky,
         "the record file \"shared/r.rep\" cannot be written: Operation not permitted (the "
         "folder is sticky, and the file is another user's)"},
    };
    constexpr std::size_t kCases = std::size(cases);
    AppTest::DemoMachine machines[kCases];
    std::map<std::string, std::string> before[kCases];
    // Cleared before the game folders go, which no one could remove otherwise.
    struct AppendOnlyFiles {
        std::vector<std::string> files;
        ~AppendOnlyFiles() {
            for (const std::string& file : files)
                EXPECT_TRUE(SetAppendOnly(file, false)) << file;
        }
    } appendOnly;
    for (std::size_t i = 0; i < kCases; ++i) {
        AppTest::DemoMachine& m = machines[i];
        ASSERT_NO_FATAL_FAILURE(m.Prepare(cases[i].ini, {}, 12));
        std::string file = m.game.File("hash.txt");
        uid_t owner = 0;
        if (cases[i].form == Form::OthersInSticky) {
            fs::create_directory(m.game.File("shared"));
            ASSERT_EQ(::chmod(m.game.File("shared").c_str(), 01777), 0);
            file = m.game.File("shared/r.rep");
            owner = other;
        }
        ASSERT_TRUE(TestSupport::WriteText(file, "1 811c9dc5 100 100 3599 -1 0\n"));
        ASSERT_EQ(::chown(file.c_str(), owner, owner), 0);
        ASSERT_EQ(::chmod(file.c_str(), cases[i].form == Form::RootsFile ? 0644 : 0666), 0);
        if (cases[i].form == Form::AppendOnly) {
            if (!SetAppendOnly(file, true)) {
                std::cout << "skipped, as the file system of " << m.game.Path()
                          << " keeps no append-only flag: " << cases[i].what << "\n";
                continue;
            }
            appendOnly.files.push_back(file);
        }
        ASSERT_EQ(::chown(m.game.Path().c_str(), player, player), 0);
        ASSERT_EQ(::chmod(m.game.Path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(m.runtime.Path().c_str(), 0755), 0);
        ASSERT_EQ(::chown((m.runtime.Path() + "/run").c_str(), player, player), 0);
        ASSERT_EQ(::chmod((m.runtime.Path() + "/run").c_str(), 0700), 0);
        before[i] = AppTest::FolderContents(m.game.Path());
        ASSERT_NO_FATAL_FAILURE(m.Start({}, TestSupport::AsUser(player, player)));
    }
    const std::string at = AppTest::DemoScriptLine("\" cannot be written: ");
    EXPECT_NE(at, "");
    for (std::size_t i = 0; i < kCases; ++i) {
        AppTest::DemoMachine& m = machines[i];
        if (!m.process) continue;
        SCOPED_TRACE(cases[i].what);
        EXPECT_TRUE(m.WaitForWords(kSaysSomething)) << "it said nothing";
        EXPECT_EQ(m.process->Wait(kEndsAfterward), 0) << m.Err();
        EXPECT_EQ(m.Err(), "kst: " + at + ": " + cases[i].line + "\n");
        EXPECT_EQ(AppTest::FolderContents(m.game.Path()), before[i]);
    }
}

} // namespace DemoSettingFilesTestFile
