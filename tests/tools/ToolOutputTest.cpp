// Every tool's output as authors keep their files: on a disk that fills up and under a file-size
// limit, a tool that cannot write its new output says which file and why, and leaves the earlier
// output whole with nothing beside it, nor any folder it made for it; vlpk keygen never replaces a
// key pair, and makes one on an exFAT stick too. In a folder a team shares, an output another
// member writes again keeps its group, and in a sticky one a member's output that another may not
// replace is refused before anything is written.
#include "tests/support/FolderWatch.h"
#include "tests/support/OtherUsers.h"
#include "tests/support/OwnMounts.h"
#include "tests/support/TempDir.h"
#include "tests/support/ToolCommand.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ToolOutputTestFile {

namespace fs = std::filesystem;
using TestSupport::ShellQuote;
using TestSupport::TempDir;

// A tool's run: the command line after the tool's name for an input written by `Input`, which
// writes its output to `output` in the folder `out`.
struct ToolCase {
    const char* tool;
    const char* output; // the file it writes, in the output folder
    // Writes the tool's input (version 0 or 1, which make different outputs) into `in` and says
    // the arguments that write `output` into `out`.
    std::string (*input)(const std::string& in, const std::string& out, int version);
};

std::string Write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    EXPECT_TRUE(TestSupport::WriteText(path, text));
    return ShellQuote(path);
}

// Repeated `count` times: version 1 of each input makes an output many pages larger than version
// 0's, more than the disk has left once the earlier one is gone.
std::string Times(int count, const std::string& text) {
    std::string all;
    for (int i = 0; i < count; ++i)
        all += text;
    return all;
}

const ToolCase kTools[] = {
    {"vlpk", "kst.pak",
     [](const std::string& in, const std::string& out, int version) {
         Write(in + "/game/data/a.txt", version == 0 ? "earlier" : Times(8192, "later, longer"));
         return "pack " + ShellQuote(in + "/k.key") + " " + ShellQuote(in + "/game") + " " +
                ShellQuote(out + "/kst.pak");
     }},
    {"animdata", "walk.anm",
     [](const std::string& in, const std::string& out, int version) {
         return Write(in + "/walk.txt",
                      "version 15\ntake 7\n" +
                          Times(version == 0 ? 1 : 2000, "frame 4\nbox body -8 -46 7 0\n")) +
                " " + ShellQuote(out + "/walk.anm");
     }},
    {"misedoc", "menu.mse",
     [](const std::string& in, const std::string& out, int version) {
         return Write(in + "/menu.txt",
                      "document stName=menu\n" +
                          Times(version == 0 ? 1 : 2000, "layer stName=backdrop\n")) +
                " " + ShellQuote(out + "/menu.mse");
     }},
    {"demodata", "hit.wav",
     [](const std::string& in, const std::string& out, int version) {
         return Write(in + "/sound.data", "tone hit.wav 22050 " +
                                              std::string(version == 0 ? "40" : "2000") +
                                              " 900 180\n") +
                " " + ShellQuote(out);
     }},
};

// A launcher may run the tool as another user, who reaches nothing of the build tree: the tool
// then runs from a copy every user may run.
TestSupport::ToolResult RunTool(const std::string& tool, const std::string& args,
                                const std::string& launcher = "") {
    const std::string program = TestSupport::BuildTree() + "/bin/" + tool;
    return TestSupport::RunCommand(
        launcher + ShellQuote(launcher.empty() ? program : TestSupport::ReachableProgram(program)) +
        " " + args + " 2>&1");
}

// The files of a folder with their bytes.
std::map<std::string, std::string> Contents(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const std::string& name : TestSupport::FolderNames(folder))
        files[name] = TestSupport::ReadText(folder + "/" + name);
    return files;
}

// Each tool writes its output once, then again where it cannot: the second run fails with one
// line that names the file and the system's reason, and the first output stays as it was.
void ExpectEarlierOutputsKept(const std::string& in, const std::string& out,
                              const std::function<void()>& takeTheRoom, const std::string& launcher,
                              int reason) {
    fs::create_directories(in);
    ASSERT_EQ(RunTool("vlpk", "keygen " + ShellQuote(in + "/k.key") + " " +
                                  ShellQuote(in + "/k.pub") + " 512")
                  .status,
              0);
    for (const ToolCase& c : kTools) {
        SCOPED_TRACE(c.tool);
        const TestSupport::ToolResult first = RunTool(c.tool, c.input(in, out, 0));
        ASSERT_EQ(first.status, 0) << first.out;
        ASSERT_FALSE(TestSupport::ReadText(out + "/" + c.output).empty());
    }
    takeTheRoom();
    const std::map<std::string, std::string> before = Contents(out);
    for (const ToolCase& c : kTools) {
        SCOPED_TRACE(c.tool);
        const TestSupport::ToolResult second = RunTool(c.tool, c.input(in, out, 1), launcher);
        EXPECT_EQ(second.status, 1) << second.out;
        EXPECT_NE(second.out.find(out + "/" + c.output), std::string::npos) << second.out;
        EXPECT_NE(second.out.find(std::strerror(reason)), std::string::npos) << second.out;
        EXPECT_EQ(second.out.find('\n'), second.out.size() - 1) << second.out;
    }
    // A new key pair is no earlier output: none is left, whole or in part.
    const TestSupport::ToolResult keys = RunTool("vlpk",
                                                 "keygen " + ShellQuote(out + "/new.key") + " " +
                                                     ShellQuote(out + "/new.pub") + " 512",
                                                 launcher);
    EXPECT_EQ(keys.status, 1) << keys.out;
    EXPECT_NE(keys.out.find(std::strerror(reason)), std::string::npos) << keys.out;
    EXPECT_EQ(Contents(out), before);
}

TEST(ToolOutput, OnAFullDiskTheEarlierOutputStaysWholeAndTheToolSaysWhy) {
    KST_SKIP_WITHOUT_TREES();
    TempDir dir;
    const std::string out = dir.File("full");
    const std::string why = TestSupport::WithOwnMounts([&] {
        const std::string noRoom = TestSupport::MountSmallFileSystem(out, 1u << 20);
        if (!noRoom.empty()) GTEST_SKIP() << noRoom;
        ExpectEarlierOutputsKept(
            dir.File("in"), out, [&] { ASSERT_TRUE(TestSupport::FillFileSystem(out + "/filler")); },
            "", ENOSPC);
        ::umount(out.c_str());
    });
    if (!why.empty()) GTEST_SKIP() << why;
}

// A file-size limit (as some build hosts set) makes a write past it fail; the signal it raises
// ends no tool.
TEST(ToolOutput, UnderAFileSizeLimitTheEarlierOutputStaysWholeAndTheToolSaysWhy) {
    KST_SKIP_WITHOUT_TREES();
    TempDir dir;
    fs::create_directories(dir.File("out"));
    ExpectEarlierOutputsKept(
        dir.File("in"), dir.File("out"), [] {}, "/usr/bin/prlimit --fsize=16 -- ", EFBIG);
}

// keygen never replaces a key: the packages its public half opens are out in the world. A pair,
// or either half alone, stays as it was, and it says so.
TEST(ToolOutput, KeygenRefusesToReplaceAKey) {
    KST_SKIP_WITHOUT_TREES();
    TempDir dir;
    const std::string key = dir.File("k.key"), pub = dir.File("k.pub");
    const std::string args = "keygen " + ShellQuote(key) + " " + ShellQuote(pub) + " 512";
    ASSERT_EQ(RunTool("vlpk", args).status, 0);
    const std::string privateText = TestSupport::ReadText(key);
    const std::string publicText = TestSupport::ReadText(pub);
    const struct {
        const char* what;
        bool keepPrivate, keepPublic;
        std::string named;
    } cases[] = {
        {"the pair", true, true, key},
        {"the private key alone", true, false, key},
        {"the public key alone", false, true, pub},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(key);
        fs::remove(pub);
        if (c.keepPrivate) {
            ASSERT_TRUE(TestSupport::WriteText(key, privateText));
        }
        if (c.keepPublic) {
            ASSERT_TRUE(TestSupport::WriteText(pub, publicText));
        }
        const TestSupport::ToolResult r = RunTool("vlpk", args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(r.out, "vlpk: " + c.named +
                             " is there already: keygen never replaces a key (the packages it "
                             "made would no longer open)\n");
        EXPECT_EQ(fs::exists(key), c.keepPrivate);
        EXPECT_EQ(fs::exists(pub), c.keepPublic);
        if (c.keepPrivate) {
            EXPECT_EQ(TestSupport::ReadText(key), privateText);
        }
        if (c.keepPublic) {
            EXPECT_EQ(TestSupport::ReadText(pub), publicText);
        }
    }
}

// A tool that cannot write its output leaves no folder it made for it: demodata, whose output
// names folders that are not there yet (the output folder itself among them), under a file-size
// limit that no output passes.
TEST(ToolOutput, AToolThatFailsLeavesNoFolderItMadeForItsOutput) {
    KST_SKIP_WITHOUT_TREES();
    TempDir dir;
    const std::string description =
        Write(dir.File("sound.data"), "tone data/sound/hit.wav 22050 40 900 180\n");
    const TestSupport::ToolResult r =
        RunTool("demodata", description + " " + ShellQuote(dir.File("out")),
                "/usr/bin/prlimit --fsize=16 -- ");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(dir.File("out/data/sound/hit.wav")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::strerror(EFBIG)), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir.File("out")));
    // Folders that were there stay, and so does what the tool wrote into them.
    fs::create_directories(dir.File("kept/data"));
    EXPECT_EQ(RunTool("demodata", description + " " + ShellQuote(dir.File("kept")),
                      "/usr/bin/prlimit --fsize=16 -- ")
                  .status,
              1);
    EXPECT_EQ(TestSupport::FolderNames(dir.File("kept")), std::vector<std::string>{"data"});
    EXPECT_EQ(TestSupport::FolderNames(dir.File("kept/data")), std::vector<std::string>{});
}

// vlpk keygen on an exFAT stick read through its FUSE driver, which renames over no name without
// replacing it and makes no hard links: the pair is made, packs a folder of the stick and opens
// what it packed; a second keygen still replaces neither half; nothing else is left there. A
// pack into the folder it packs leaves the archive out by any spelling of its name.
TEST(ToolOutput, KeygenMakesAPairOnAnExfatStick) {
    KST_SKIP_WITHOUT_TREES();
    TempDir dir;
    const std::string why = TestSupport::WithOwnMounts([&] {
        const std::string stick = dir.File("stick");
        TestSupport::ExfatMount mounted(dir.File("stick.img"), stick);
        if (!mounted.Missing().empty()) GTEST_SKIP() << mounted.Missing();
        const std::string key = ShellQuote(stick + "/k.key"), pub = ShellQuote(stick + "/k.pub");
        const TestSupport::ToolResult made = RunTool("vlpk", "keygen " + key + " " + pub + " 512");
        ASSERT_EQ(made.status, 0) << made.out;
        EXPECT_EQ(made.out, "");
        const std::string privateText = TestSupport::ReadText(stick + "/k.key");
        const std::string publicText = TestSupport::ReadText(stick + "/k.pub");
        EXPECT_EQ(privateText.rfind("kst-package-key private\n", 0), 0u) << privateText;
        EXPECT_EQ(publicText.rfind("kst-package-key public\n", 0), 0u) << publicText;
        Write(stick + "/game/data/a.txt", "on the stick");
        const TestSupport::ToolResult packed =
            RunTool("vlpk", "pack " + key + " " + ShellQuote(stick + "/game") + " " +
                                ShellQuote(stick + "/kst.pak"));
        ASSERT_EQ(packed.status, 0) << packed.out;
        const TestSupport::ToolResult opened =
            RunTool("vlpk", "cat " + pub + " " + ShellQuote(stick + "/kst.pak") + " data/a.txt");
        EXPECT_EQ(opened.status, 0) << opened.out;
        EXPECT_EQ(opened.out, "on the stick");
        const TestSupport::ToolResult again = RunTool("vlpk", "keygen " + key + " " + pub + " 512");
        EXPECT_EQ(again.status, 1) << again.out;
        EXPECT_EQ(TestSupport::ReadText(stick + "/k.key"), privateText);
        EXPECT_EQ(TestSupport::ReadText(stick + "/k.pub"), publicText);
        EXPECT_EQ(TestSupport::FolderNames(stick),
                  (std::vector<std::string>{"game", "k.key", "k.pub", "kst.pak"}));
        // Packed into the folder it packs, under a name the stick takes for the same file though
        // it gives it another number, the archive is never packed.
        const std::string inside = stick + "/game/kst.pak";
        const TestSupport::ToolResult first = RunTool(
            "vlpk", "pack " + key + " " + ShellQuote(stick + "/game") + " " + ShellQuote(inside));
        ASSERT_EQ(first.status, 0) << first.out;
        const auto size = fs::file_size(inside);
        const TestSupport::ToolResult second =
            RunTool("vlpk", "pack " + key + " " + ShellQuote(stick + "/game") + " " +
                                ShellQuote(stick + "/game/KST.PAK"));
        ASSERT_EQ(second.status, 0) << second.out;
        EXPECT_EQ(second.out, "vlpk: left out " + inside + ": the archive being written\n");
        EXPECT_EQ(fs::file_size(inside), size);
    });
    if (!why.empty()) GTEST_SKIP() << why;
}

// Two members of a group of the test's own, both with a group of their own as well, as a team's
// accounts are: the first made the outputs, the second writes them again.
struct Team {
    uid_t first = TestSupport::IdOfItsOwn(0), second = TestSupport::IdOfItsOwn(1);
    gid_t group = TestSupport::IdOfItsOwn(2);

    std::string As(uid_t member) const {
        return TestSupport::AsUserCommand(member, member, {group});
    }

    // The inputs in `in`, readable by both (the key too), and the shared folder `out`, the
    // group's, with `mode`; the first member's outputs in it, theirs and the group's, which the
    // group may write. Their bytes by name.
    std::map<std::string, std::string> Prepare(const TempDir& dir, const std::string& in,
                                               const std::string& out, mode_t mode) const {
        EXPECT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
        fs::create_directories(in);
        fs::create_directories(out);
        EXPECT_EQ(::chown(out.c_str(), 0, group), 0);
        EXPECT_EQ(::chmod(out.c_str(), mode), 0);
        EXPECT_EQ(RunTool("vlpk", "keygen " + ShellQuote(in + "/k.key") + " " +
                                      ShellQuote(in + "/k.pub") + " 512")
                      .status,
                  0);
        EXPECT_EQ(::chmod((in + "/k.key").c_str(), 0644), 0);
        for (const ToolCase& c : kTools) {
            SCOPED_TRACE(c.tool);
            const TestSupport::ToolResult made = RunTool(c.tool, c.input(in, out, 0), As(first));
            EXPECT_EQ(made.status, 0) << made.out;
            const std::string path = out + "/" + c.output;
            EXPECT_EQ(::chown(path.c_str(), first, group), 0) << path;
            EXPECT_EQ(::chmod(path.c_str(), 0664), 0) << path;
        }
        return Contents(out);
    }
};

struct stat StatOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

// A group-writable folder without the set-group-id bit, as a team shares a project: the second
// member writes each output again, which stays the group's (the second member may give it that
// group, though not the first member's ownership), with its permissions; so the first member
// writes it again after that.
TEST(ToolOutput, InAGroupFolderAnOutputWrittenAgainKeepsItsGroup) {
    KST_SKIP_WITHOUT_TREES();
    if (::geteuid() != 0) GTEST_SKIP() << "users and a group of the test's own need root";
    const Team team;
    TempDir dir;
    const std::string in = dir.File("in"), out = dir.File("out");
    team.Prepare(dir, in, out, 0775);
    for (const ToolCase& c : kTools) {
        SCOPED_TRACE(c.tool);
        const std::string path = out + "/" + c.output;
        const TestSupport::ToolResult second =
            RunTool(c.tool, c.input(in, out, 1), team.As(team.second));
        EXPECT_EQ(second.status, 0) << second.out;
        const struct stat written = StatOf(path);
        EXPECT_EQ(written.st_uid, team.second);
        EXPECT_EQ(written.st_gid, team.group);
        EXPECT_EQ(written.st_mode & 07777, 0664u);
        const TestSupport::ToolResult first =
            RunTool(c.tool, c.input(in, out, 0), team.As(team.first));
        EXPECT_EQ(first.status, 0) << first.out;
        EXPECT_EQ(StatOf(path).st_gid, team.group);
    }
}

// A set-group-id and sticky folder, as shared folders often are: the kernel lets no one but a
// file's owner (or the folder's) replace it there. The second member's tools find that out
// before they write anything: each ends with one line that names the file, the system's reason
// and why, makes no file in the folder, and the first member's outputs stay as they were.
TEST(ToolOutput, InAStickyFolderAnotherMembersOutputIsRefusedBeforeAnythingIsWritten) {
    KST_SKIP_WITHOUT_TREES();
    if (::geteuid() != 0) GTEST_SKIP() << "users and a group of the test's own need root";
    const Team team;
    TempDir dir;
    const std::string in = dir.File("in"), out = dir.File("out");
    const std::map<std::string, std::string> before = team.Prepare(dir, in, out, 03775);
    TestSupport::FolderWatch watch(out);
    ASSERT_TRUE(watch.Watching());
    for (const ToolCase& c : kTools) {
        SCOPED_TRACE(c.tool);
        const TestSupport::ToolResult second =
            RunTool(c.tool, c.input(in, out, 1), team.As(team.second));
        EXPECT_EQ(second.status, 1) << second.out;
        EXPECT_NE(second.out.find(out + "/" + c.output + ": " + std::strerror(EPERM) +
                                  " (the folder is sticky, and the file is another user's)"),
                  std::string::npos)
            << second.out;
        EXPECT_EQ(second.out.find('\n'), second.out.size() - 1) << second.out;
        EXPECT_EQ(watch.Appeared(), std::vector<std::string>{});
    }
    EXPECT_EQ(Contents(out), before);
    for (const ToolCase& c : kTools)
        EXPECT_EQ(StatOf(out + "/" + c.output).st_uid, team.first) << c.tool;
}

// A tool never writes over its own input, by any name or link that reaches it: each ends with 1
// and one line, and the input (with every name of it) is as it was, with nothing beside it.
struct OwnInputCase {
    const char* tool;
    const char* input; // its name in the folder
    // The input's text when the output is to be `output` (a name the folder reaches the input
    // by); and the arguments that write it, from the folder.
    std::string (*text)(const std::string& output);
    std::string (*args)(const std::string& input, const std::string& output);
};

const OwnInputCase kOwnInputs[] = {
    {"misedoc", "doc.txt",
     [](const std::string&) { return std::string("document stName=menu\nlayer stName=back\n"); },
     [](const std::string& in, const std::string& out) {
         return ShellQuote(in) + " " + ShellQuote(out);
     }},
    {"animdata", "anim.txt",
     [](const std::string&) {
         return std::string("version 15\ntake 7\nframe 4\nbox body -8 -46 7 0\n");
     },
     [](const std::string& in, const std::string& out) {
         return ShellQuote(in) + " " + ShellQuote(out);
     }},
    // demodata names its outputs in the description, inside the folder it is given.
    {"demodata", "sound.data",
     [](const std::string& out) { return "tone " + out + " 22050 40 900 180\n"; },
     [](const std::string& in, const std::string&) { return ShellQuote(in) + " ."; }},
};

// Runs each tool in `folder` with its output at the name `reach` makes of the input's name, after
// `link` (when given) made that name lead to the input, and checks it refused.
void ExpectOwnInputKept(
    const std::string& folder, const std::function<std::string(const std::string& input)>& reach,
    const std::function<void(const std::string& input, const std::string& output)>& link = {}) {
    for (const OwnInputCase& c : kOwnInputs) {
        const std::string output = reach(c.input);
        SCOPED_TRACE(std::string(c.tool) + " " + c.input + " -> " + output);
        const std::string text = c.text(output);
        ASSERT_TRUE(TestSupport::WriteText(folder + "/" + c.input, text));
        if (link) link(folder + "/" + c.input, folder + "/" + output);
        const auto before = Contents(folder);
        const TestSupport::ToolResult r = TestSupport::RunCommand(
            "cd " + ShellQuote(folder) + " && " +
            ShellQuote(TestSupport::BuildTree() + "/bin/" + c.tool) + " " +
            c.args(c.input, output) + " 2>&1");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("its own input"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
        EXPECT_EQ(TestSupport::ReadText(folder + "/" + c.input), text);
        EXPECT_EQ(Contents(folder), before);
        std::error_code ec;
        if (link) fs::remove(folder + "/" + output, ec);
        fs::remove(folder + "/" + c.input, ec);
    }
}

TEST(ToolOutput, NoToolWritesOverItsOwnInput) {
    KST_SKIP_WITHOUT_TREES();
    TempDir dir;
    const std::string folder = dir.File("work");
    fs::create_directories(folder);
    const struct {
        const char* how;
        std::function<std::string(const std::string&)> reach;
        std::function<void(const std::string&, const std::string&)> link;
    } ways[] = {
        {"the same name", [](const std::string& in) { return in; }, {}},
        {"through ./", [](const std::string& in) { return "./" + in; }, {}},
        {"through its folder's name", [](const std::string& in) { return "../work/" + in; }, {}},
        {"a hard link", [](const std::string&) { return std::string("hard"); },
         [](const std::string& in, const std::string& out) { fs::create_hard_link(in, out); }},
        {"a symbolic link", [](const std::string&) { return std::string("soft"); },
         [](const std::string& in, const std::string& out) {
             fs::create_symlink(fs::path(in).filename(), out);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        ExpectOwnInputKept(folder, way.reach, way.link);
    }
}

// On a stick that takes either case for one name, and gives each spelling its own number.
TEST(ToolOutput, NoToolWritesOverItsOwnInputInAnotherCaseOnAnExfatStick) {
    KST_SKIP_WITHOUT_TREES();
    TempDir dir;
    const std::string why = TestSupport::WithOwnMounts([&] {
        const std::string stick = dir.File("stick");
        TestSupport::ExfatMount mounted(dir.File("stick.img"), stick);
        if (!mounted.Missing().empty()) GTEST_SKIP() << mounted.Missing();
        ExpectOwnInputKept(stick, [](const std::string& in) {
            std::string upper = in;
            for (char& ch : upper)
                ch = char(std::toupper(static_cast<unsigned char>(ch)));
            return upper;
        });
    });
    if (!why.empty()) GTEST_SKIP() << why;
}

} // namespace ToolOutputTestFile
