// Every tool's output as authors keep their files: on a disk that fills up and under a file-size
// limit, a tool that cannot write its new output says which file and why, and leaves the earlier
// output whole with nothing beside it; vlpk keygen never replaces a key pair.
#include "tests/support/OwnMounts.h"
#include "tests/support/TempDir.h"
#include "tests/support/ToolCommand.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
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

TestSupport::ToolResult RunTool(const std::string& tool, const std::string& args,
                                const std::string& launcher = "") {
    return TestSupport::RunCommand(
        launcher + ShellQuote(TestSupport::BuildTree() + "/bin/" + tool) + " " + args + " 2>&1");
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

} // namespace ToolOutputTestFile
