// What a boot script can do to the program that runs it, tried in the built kst: it can neither
// replace the program nor write code and load it, and careless calls with hostile arguments end
// in script errors or plain answers, never in the end of the process, nor in a program that
// hangs or idles without a word. Each test boots once, most over a script that makes its calls
// in turn and writes each answer to a file as it goes.

#include "mise/layout/LayoutBinders.h"
#include "tests/app/DemoFiles.h"
#include "tests/app/KstProcess.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/TreeFolders.h"
#include "tools/lib/MiseDocumentWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Call {
    std::string expression;
    std::string expected; // the value as tostring() spells it, or "error: " and the message
};

// A boot script that runs `prelude`, then evaluates each call's expression, appending a line
// with its answer to results.txt at once, and ends the program.
std::string BootScriptFor(const std::string& prelude, const std::vector<Call>& calls) {
    std::string script = prelude + "\n" + AppTest::AnswersPrelude();
    for (const Call& call : calls)
        script += "Try_(function() { return " + call.expression + "; });\n";
    script += "::results_.close();\nlibmise.ExitApp();\n";
    return script;
}

// ASAN_OPTIONS under which the sanitizer build stops at its first allocation past 256 MiB: a
// read or a size without a bound then ends the program at once instead of taking the machine's
// memory.
std::string WithAllocationCap() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
           "max_allocation_size_mb=256";
}

// The limit that catches a kst that never gets on: sanitizer builds on a loaded machine start and
// end slowly.
constexpr std::chrono::milliseconds kRunLimit = std::chrono::seconds(90);
// The same for a run that reads the disk at length: the time it waits for a disk that the
// machine's other work keeps busy is the child's own, though it does not run meanwhile, so the
// limit is as wide as for the saves that wait for the disk.
constexpr std::chrono::milliseconds kDiskBoundRunLimit = std::chrono::minutes(5);

class KstScriptLimits : public ::testing::Test {
protected:
    void SetUp() override {
        KST_SKIP_WITHOUT_TREES();
        binaryDir_ = TestSupport::BuildTree();
        ASSERT_TRUE(AppTest::PrepareKst(game.Path(), runtime.Path()));
        ASSERT_TRUE(TestSupport::TestPackageKey().SavePublic(game.File("kst.pub")));
    }

    // Packs the boot script and the other files given into kst.pak and runs kst to its end, which
    // it must reach within `limit` of its own time.
    void Run(const std::string& script,
             const std::map<std::string, std::vector<std::uint8_t>>& files = {},
             std::chrono::milliseconds limit = kRunLimit) {
        std::string error;
        ASSERT_TRUE(AppTest::WriteBootPackage(game.File("kst.pak"), script, files, &error))
            << error;
        packageBytes_ = TestSupport::ReadBytes(game.File("kst.pak"));
        AppTest::KstProcess kst(game.File("kst"), runtime.Path() + "/run", runtime.File("err"));
        EXPECT_EQ(kst.Wait(limit), 0) << Errors();
    }

    // Runs the boot script that makes the calls and compares every answer with its call's.
    void Boot(const std::string& prelude, const std::vector<Call>& calls,
              const std::map<std::string, std::vector<std::uint8_t>>& files = {},
              std::chrono::milliseconds limit = kRunLimit) {
        Run(BootScriptFor(prelude, calls), files, limit);
        if (HasFatalFailure()) return;
        const std::vector<std::string> answers =
            AppTest::LinesOf(TestSupport::ReadText(game.File("results.txt")));
        EXPECT_EQ(answers.size(), calls.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE(calls[i].expression);
            EXPECT_EQ(i < answers.size() ? answers[i] : "(no answer)", calls[i].expected);
        }
    }

    // What the program wrote on stderr.
    std::string Errors() const { return TestSupport::ReadText(runtime.File("err")); }

    std::string NativePlugin() const { return binaryDir_ + "/bin/data/plugin/native.so"; }

    TestSupport::TempDir game, runtime;
    std::string binaryDir_;
    std::vector<std::uint8_t> packageBytes_; // kst.pak as Boot wrote it
};

// The executable, the archives, the key file and the plug-in folder are refused to every writer
// a script has: the io and system libraries, the engine's natives, libmise and its CSV class,
// and the atomic replacement behind SaveTable and CSV saves. A plug-in the game shipped loads.
TEST_F(KstScriptLimits, AScriptCanNeitherReplaceTheProgramNorLoadCodeItWrote) {
    fs::create_directories(game.File("data/plugin"));
    fs::copy_file(NativePlugin(), game.File("data/plugin/native.so"));
    // A shared library among the game's plain files, which a script can read.
    fs::copy_file(NativePlugin(), game.File("payload.bin"));
    const std::string prelude =
        "::Copy <- function(from, to) {\n"
        "  local src = file(from, \"rb\"); local bytes = src.readblob(src.len()); src.close();\n"
        "  local dst = file(to, \"wb\"); dst.writeblob(bytes); dst.close(); return true;\n"
        "};\n"
        "::Write <- function(path, mode) {\n"
        "  local f = file(path, mode); f.writen(65, 'b'); f.close(); return true;\n"
        "};\n"
        "::csv <- libmise.CSV(); ::csv.Set(0, 0, \"x\");\n";
    const std::string refusedOpen = "error: cannot open file";
    const std::string refusedRename = "error: rename() failed";
    const std::string refusedRemove = "error: remove() failed";
    const std::vector<Call> calls = {
        {"Write(\"kst\", \"wb\")", refusedOpen},
        {"Write(\"kst.pak\", \"r+\")", refusedOpen},
        {"Write(\"./kst.pub\", \"a\")", refusedOpen},
        {"Write(\"kstb.pak\", \"wb\")", refusedOpen}, // mounted at the next start
        {"Copy(\"payload.bin\", \"data/plugin/evil.so\")", refusedOpen},
        {"Write(\"data//plugin/native.so\", \"r+\")", refusedOpen},
        {"writeclosuretofile(\"kst\", function() {})", "error: cannot open the file"},
        {"rename(\"kst\", \"kst.old\")", refusedRename},
        {"rename(\"payload.bin\", \"kst\")", refusedRename},
        {"rename(\"payload.bin\", \"data/plugin/evil.so\")", refusedRename},
        {"rename(\"data/plugin\", \"elsewhere\")", refusedRename},
        {"rename(\"data\", \"elsewhere\")", refusedRename}, // it holds the plug-in folder
        {"remove(\"kst.pub\")", refusedRemove},
        {"remove(\"data/plugin/native.so\")", refusedRemove},
        {"tarn.SaveTable(\"kst.pub\", {a = 1})", "false"},
        {"tarn.SaveCSV(\"data/plugin/evil.so\", {a = [1]}, null)", "false"},
        {"tarn.CreateDirectory(\"data/plugin/more\")", "false"},
        {"libmise.CreateDirectory(\"data/plugin/more\")", "0"},
        {"libmise.DeleteFile(\"kst.pak\", false)", "0"},
        {"libmise.DeleteFile(\"kst\")", "0"},
        {"libmise.DeleteFile(\"data\")", "0"},
        {"::csv.Save(\"kst.pub\")", "false"},
        {"libmise.LoadPlugin(\"evil\")", "error: Faild to load plugin. [evil]"},
        {"\"PluginRepeat\" in getroottable()", "false"},
        // The rest of the game folder is the scripts' as before.
        {"tarn.CreateDirectory(\"mine\")", "true"},
        {"Copy(\"payload.bin\", \"mine/evil.so\")", "true"},
        {"rename(\"mine/evil.so\", \"mine/other.so\")", "null"},
        {"::csv.Save(\"mine/table.csv\")", "true"},
        {"(function() { ::plugin <- libmise.LoadPlugin(\"native\"); return PluginRepeat(\"ab\", "
         "2); "
         "})()",
         "abab"},
    };
    const auto kstBytes = TestSupport::ReadBytes(game.File("kst"));
    const auto keyBytes = TestSupport::ReadBytes(game.File("kst.pub"));
    Boot(prelude, calls);
    if (HasFatalFailure()) return;

    EXPECT_EQ(TestSupport::ReadBytes(game.File("kst")), kstBytes);
    EXPECT_EQ(TestSupport::ReadBytes(game.File("kst.pak")), packageBytes_);
    EXPECT_EQ(TestSupport::ReadBytes(game.File("kst.pub")), keyBytes);
    EXPECT_FALSE(fs::exists(game.File("kstb.pak")));
    EXPECT_FALSE(fs::exists(game.File("kst.old")));
    EXPECT_EQ(TestSupport::FolderNames(game.File("data")), std::vector<std::string>{"plugin"});
    EXPECT_EQ(TestSupport::FolderNames(game.File("data/plugin")),
              std::vector<std::string>{"native.so"});
    EXPECT_EQ(TestSupport::ReadBytes(game.File("mine/other.so")),
              TestSupport::ReadBytes(NativePlugin()));
}

// A file name a script gives the io and system libraries reaches the file that the engine's own
// file functions reach for it: `\` separates folders as `/` does, and a name in the game's code
// page (CP932) is the file a file manager shows by that name (UTF-8 on the disk), a backslash
// inside a double-byte character included. The sandbox judges that same file.
TEST_F(KstScriptLimits, AFileNameReachesOneFileByEveryRoute) {
    fs::create_directory(game.File("sub"));
    fs::create_directories(game.File("data/plugin"));
    // A verbatim script string, so that a double-byte character's second byte (a backslash in
    // 表) is no escape.
    const auto name = [](const std::string& text) { return "@\"" + text + "\""; };
    const std::string saveS = "\x83\x5A\x81\x5B\x83\x75",
                      saveU = "\xE3\x82\xBB\xE3\x83\xBC\xE3\x83\x96";
    const std::string tableS = "\x95\x5C", tableU = "\xE8\xA1\xA8";
    const std::string prelude =
        "::Put <- function(path, text) {\n"
        "  local f = file(path, \"wb\"); foreach (c in text) f.writen(c, 'b'); f.close();\n"
        "  return true;\n"
        "};\n";
    const std::string profile = "[s]\\nk=";
    const std::vector<Call> calls = {
        // The io library writes, the profile reader and the file attributes read.
        {"Put(" + name("sub\\x.txt") + ", \"" + profile + "sub\\n\")", "true"},
        {"tarn.GetPrivateProfileString(\"s\", \"k\", \"none\", \"sub/x.txt\")", "sub"},
        {"Put(" + name(saveS + ".txt") + ", \"" + profile + "save\\n\")", "true"},
        {"tarn.GetPrivateProfileString(\"s\", \"k\", \"none\", " + name(saveS + ".txt") + ")",
         "save"},
        {"Put(" + name("sub\\" + tableS + ".nut") + ", \"return 7;\")", "true"},
        {"libmise.GetFileAttributes(" + name("sub/" + tableS + ".nut") + ")", "32"},
        {"dofile(" + name("sub/" + tableS + ".nut") + ")", "7"},
        {"loadfile(" + name("sub\\" + tableS + ".nut") + ")()", "7"},
        // The engine writes, the io library reads.
        {"tarn.SaveTable(" + name("sub\\" + saveS + ".dat") + ", {a = 1})", "true"},
        {"file(" + name("sub/" + saveS + ".dat") + ", \"rb\").len() > 0", "true"},
        // A compiled closure written under one spelling runs under another.
        {"typeof writeclosuretofile(" + name("sub\\" + saveS + ".cnut") +
             ", function() { return 3; })",
         "function"},
        {"dofile(" + name("sub/" + saveS + ".cnut") + ")", "3"},
        // The system library renames and removes what the others reach.
        {"rename(" + name("sub\\x.txt") + ", " + name("sub\\y.txt") + ")", "null"},
        {"tarn.GetPrivateProfileString(\"s\", \"k\", \"none\", \"sub/y.txt\")", "sub"},
        {"remove(" + name(saveS + ".txt") + ")", "null"},
        {"libmise.GetFileAttributes(" + name(saveS + ".txt") + ")", "-1"},
        // The plug-in folder, however the name spells it.
        {"Put(" + name("data\\plugin\\evil.so") + ", \"x\")", "error: cannot open file"},
        {"rename(" + name("sub\\y.txt") + ", " + name("data\\plugin\\evil.so") + ")",
         "error: rename() failed"},
    };
    Boot(prelude, calls);
    if (HasFatalFailure()) return;
    EXPECT_EQ(
        TestSupport::FolderNames(game.Path()),
        (std::vector<std::string>{"data", "kst", "kst.pak", "kst.pub", "results.txt", "sub"}));
    EXPECT_EQ(
        TestSupport::FolderNames(game.File("sub")),
        (std::vector<std::string>{"y.txt", saveU + ".cnut", saveU + ".dat", tableU + ".nut"}));
    EXPECT_EQ(TestSupport::FolderNames(game.File("data/plugin")), std::vector<std::string>{});
}

// Hostile arguments to the script functions that read outside bytes, match patterns, take an
// instance or build one: each call answers or raises, and the program goes on to the next.
TEST_F(KstScriptLimits, CarelessCallsEndInScriptErrorsNotInTheEndOfTheProgram) {
    const int port = AppTest::FreeUdpPort();
    ASSERT_NE(port, 0);
    TestSupport::ScopedEnv memory("ASAN_OPTIONS", WithAllocationCap());

    ASSERT_TRUE(TestSupport::WriteText(game.File("settings.ini"), "[s]\r\nk=v\r\n"));
    // Past the bound of a settings file, although its key comes first.
    ASSERT_TRUE(
        TestSupport::WriteText(game.File("big.ini"), "[s]\r\nk=v\r\n" + std::string(5 << 20, ';')));
    ASSERT_EQ(::mkfifo(game.File("fifo").c_str(), 0600), 0);
    ASSERT_TRUE(TestSupport::WriteText(game.File("small.nut"), "return 5;"));
    ASSERT_TRUE(
        TestSupport::WriteText(game.File("big.nut"), "return 6;" + std::string(17 << 20, ' ')));
    fs::create_directories(game.File("d"));
    ASSERT_TRUE(TestSupport::WriteText(game.File("d/a.txt"), "a"));
    ASSERT_TRUE(TestSupport::WriteText(game.File("d/b.txt"), "b"));
    ASSERT_TRUE(TestSupport::WriteText(game.File("d/c.bin"), "c"));

    const std::string p = std::to_string(port);
    const std::string prelude =
        // From the game folder up to the root, whatever the temporary folder's depth.
        "::up <- \"\"; for (local i = 0; i < 40; ++i) ::up += \"../\";\n"
        // 128 KiB of pattern.
        "::long <- \"a\"; while (::long.len() < 131072) ::long += ::long;\n"
        "::server <- tarn.NetworkServer(); ::server.Init(" +
        p +
        ", 2);\n"
        "::csv <- libmise.CSV(); ::csv.Set(0, 0, \"kept\");\n"
        // A cycle dropped at the boot script's top level, where the temporaries that built it
        // are still in the registers past the locals: the collector finds all of it.
        "local a = {}; local p = a;\n"
        "for (local i = 0; i < 1000; i++) { local t = {prev = p}; p = t; }\n"
        "a.last <- p; a = null; p = null;\n"
        "local r = resurrectunreachable();\n"
        "::resurrected <- r == null ? \"null\" : r.len(); r = null; collectgarbage();\n";
    const std::string actorNull = "error: wrong type (Actor2D expected, got null)";
    const std::string groupNull = "error: wrong type (Actor2DGroup expected, got null)";
    const std::vector<Call> calls = {
        // Settings files: regular files up to a bound, else the default.
        {"tarn.GetPrivateProfileString(\"s\", \"k\", \"fallback\", \"settings.ini\")", "v"},
        {"tarn.GetPrivateProfileString(\"s\", \"k\", \"fallback\", ::up + \"dev/zero\")",
         "fallback"},
        {"tarn.GetPrivateProfileInt(\"s\", \"k\", 7, ::up + \"dev/zero\")", "7"},
        {"tarn.GetPrivateProfileString(\"s\", \"k\", \"fallback\", \"big.ini\")", "fallback"},
        {"tarn.GetPrivateProfileString(\"s\", \"k\", \"fallback\", \"fifo\")", "fallback"},
        // Patterns of any length, matched without a call per character.
        {"tarn.EnumFile(\"d\", \".*\\\\.txt\").len()", "2"},
        {"tarn.EnumFile(\".\", ::long).len()", "0"},
        {"libmise.FindFirstFile(\"d/\" + ::long)", "null"},
        {"(function() { local id = libmise.FindFirstFile(\"d/?.t*\"), n = [];"
         " do { n.append(libmise.GetFindFileName(id)); } while (libmise.FindNextFile(id));"
         " libmise.FindClose(id); n.sort(); return n[0] + n[1]; })()",
         "a.txtb.txt"},
        // Script files: regular files up to a bound.
        {"dofile(::up + \"dev/zero\")", "error: cannot open the file"},
        {"loadfile(::up + \"dev/zero\")", "error: cannot open the file"},
        {"loadfile(\"fifo\")", "error: cannot open the file"},
        // The file class opens regular files only, to read or to write: a FIFO would wait for
        // its other end, a device or a folder never ends a read.
        {"file(\"fifo\", \"r\")", "error: cannot open file"},
        {"file(\"fifo\", \"rb\")", "error: cannot open file"},
        {"file(\"fifo\", \"r+\")", "error: cannot open file"},
        {"file(\"fifo\", \"w\")", "error: cannot open file"},
        {"file(\"fifo\", \"a\")", "error: cannot open file"},
        {"file(\"fifo\", \"wb+\")", "error: cannot open file"},
        {"file(::up + \"dev/zero\", \"rb\")", "error: cannot open file"},
        {"file(\"d\", \"r\")", "error: cannot open file"},
        {"writeclosuretofile(\"fifo\", function() {})", "error: cannot open the file"},
        {"file(\"small.nut\", \"rb\").len()", "9"},
        // Written, appended to, then opened to write again: emptied.
        {"(function() { local f = file(\"new.bin\", \"wb\"); f.writen(1, 'i'); f.close();"
         " f = file(\"new.bin\", \"ab\"); f.writen(2, 'i'); local n = f.len(); f.close();"
         " f = file(\"new.bin\", \"w\"); local m = f.len(); f.close(); return n + \" \" + m; })()",
         "8 0"},
        // Replays: a FIFO among them is no replay and no wait.
        {"tarn.InputRecorder().Load(\"fifo\", 1)", "false"},
        {"(function() { local a = []; tarn.InputRecorder().EnumFile(\".\", null, 1, a);"
         " return a.len(); })()",
         "0"},
        {"loadfile(\"big.nut\")", "error: cannot open the file"},
        {"dofile(\"small.nut\")", "5"},
        // Methods on no instance, or on one that was never built.
        {"tarn.Actor2D.Release.call(null)", actorNull},
        {"tarn.Actor2D.SetPriority.call(null, 1)", actorNull},
        {"tarn.Actor2D.SetParent.call(null, null, 0, 0)", actorNull},
        {"tarn.Actor2D.instance().Release()", "error: the Actor2D instance is not constructed"},
        {"tarn.Actor2D.Update.call(tarn.Actor2DGroup())",
         "error: wrong type (Actor2D expected, got instance)"},
        {"tarn.Actor2DGroup.GetSize.call(null)", groupNull},
        {"tarn.Actor2DGroup.Clear.call(null, 1)", groupNull},
        {"tarn.Actor2DGroup.ClearAll.call(null)", groupNull},
        {"tarn.Actor2DGroup.CacheContactTest.call(null)", groupNull},
        // A second constructor call on a live instance: its object stays, port and all.
        {"::server.constructor()", "error: the NetworkServer instance is already constructed"},
        {"::csv.constructor()", "error: the Mise::StringArray2D instance is already constructed"},
        {"::csv.Get(0, 0)", "kept"},
        {"(function() { ::server = null; return tarn.NetworkServer().Init(" + p + ", 2); })()",
         "true"},
        // Tables of a bounded size.
        {"::csv.Set(2000000000, 0, \"x\")", "false"},
        {"::csv.Set(0, 2000000000, \"x\")", "false"},
        {"::csv.Set(50000000, 1, \"x\")", "false"},
        {"::csv.Set(3, 2, \"y\")", "true"},
        {"::csv.GetRowCount() * 10 + ::csv.GetColumnCount()", "34"},
        // The cycle of the prelude: its head and the thousand tables linked to it.
        {"::resurrected", "1001"},
    };
    Boot(prelude, calls);
    EXPECT_TRUE(fs::is_fifo(game.File("fifo")));
}

// Sizes a script gives a document's meshes: past a cap that no document comes near, the mesh
// resource and the mesh layout answer false and keep what they held, instead of taking
// gigabytes or ending the program.
TEST_F(KstScriptLimits, MeshSizesPastTheirCapsAreRefusedAndChangeNothing) {
    TestSupport::ScopedEnv memory("ASAN_OPTIONS", WithAllocationCap());
    Mise::RegisterLayoutBinders();
    std::string error;
    const std::vector<std::uint8_t> document =
        Tools::MiseDocumentBytes("document stName=meshes screenWidth=64 screenHeight=64\n"
                                 "resource IFSMeshResource resourceID=2 stName=ribbon\n"
                                 "layer stName=mesh layerID=1 resourceID=2\n"
                                 "key beginFrame=0 activeLength=100\n"
                                 "layout IFSMeshLayout\n",
                                 error);
    ASSERT_FALSE(document.empty()) << error;
    const std::string prelude = "::env <- libmise.LoadMise(\"data/doc/mesh.mse\");\n"
                                "::env.pl.BeginStage(0);\n"
                                "::ribbon <- ::env.resource.ribbon;\n"
                                "::mesh <- ::env.mesh.layout;\n"
                                "::mesh.Resize(4, 6); ::mesh.x[3] = 5; ::mesh.index[5] = 3;\n";
    const std::string cap = "1048576", past = "1048577";
    const std::vector<Call> calls = {
        {"::ribbon.ResizeBuffer(300000000, 0)", "false"},
        {"::ribbon.ResizeBuffer(0, 300000000)", "false"},
        {"::ribbon.ResizeBuffer(2147483647, 2147483647)", "false"},
        {"::ribbon.ResizeBuffer(" + past + ", 0)", "false"},
        {"::ribbon.ResizeBuffer(0, " + past + ")", "false"},
        {"::ribbon.ResizeBuffer(" + cap + ", " + cap + ")", "true"},
        {"::ribbon.ResizeBuffer(-1, 0)", "false"},
        {"::mesh.Resize(100000000, 100000000)", "false"},
        {"::mesh.Resize(2147483647, 6)", "false"},
        {"::mesh.Resize(4, 2147483647)", "false"},
        // Refused, so the positions are not cut to two nor the corners grown.
        {"::mesh.Resize(2, " + past + ")", "false"},
        {"::mesh.Resize(" + past + ", 7)", "false"},
        {"::mesh.x[3]", "5"},
        {"(function() { ::mesh.index[6] = 9; return ::mesh.index[5] * 10 + ::mesh.index[6]; })()",
         "30"},
        {"::mesh.Resize(" + cap + ", " + cap + ")", "true"},
        {"::mesh.x[3] + ::mesh.x[" + cap + " - 1]", "5"},
    };
    Boot(prelude, calls, {{"data/doc/mesh.mse", document}});
}

// Folder listings the way a script lists the disk: links to folders are listed but not entered,
// so no fan of links multiplies the listing (nor /proc's links to every process's folders), and
// a listing stops at its bounds of entries and of depth with what it listed and one line on
// stderr.
TEST_F(KstScriptLimits, FolderListingsEnterNoLinkAndStopAtTheirBound) {
    TestSupport::ScopedEnv memory("ASAN_OPTIONS", WithAllocationCap());
    // Sixteen levels, each with four links to the next: entered, they are 4^15 listings.
    for (int level = 0; level < 16; ++level) {
        const std::string folder = game.File("fan/" + std::to_string(level));
        fs::create_directories(folder);
        if (level == 15) continue;
        for (const char* name : {"a", "b", "c", "d"})
            fs::create_directory_symlink("../" + std::to_string(level + 1), folder + "/" + name);
    }
    ASSERT_TRUE(TestSupport::WriteText(game.File("fan/0/file.txt"), "f"));
    fs::create_symlink("file.txt", game.File("fan/0/tofile"));
    fs::create_directory_symlink("..", game.File("fan/0/up"));
    fs::create_directories(game.File("fan/0/real/deeper"));
    ASSERT_TRUE(TestSupport::WriteText(game.File("fan/0/real/deeper/x.txt"), "x"));
    // One entry more than a listing holds.
    constexpr int kBound = 65536;
    fs::create_directories(game.File("many"));
    for (int i = 0; i <= kBound; ++i)
        ASSERT_TRUE(TestSupport::WriteText(game.File("many/" + std::to_string(i)), ""));

    // Deeper than a listing goes: 63 levels, then two folders on the 64th, each with more
    // below; and a tree exactly as deep as a listing goes.
    std::string deep = game.File("deep");
    for (int level = 1; level < 64; ++level)
        deep += "/d";
    fs::create_directories(deep + "/x/z/z");
    fs::create_directories(deep + "/y/z");
    std::string even = game.File("even");
    for (int level = 1; level <= 64; ++level)
        even += "/d";
    fs::create_directories(even);

    const std::string prelude =
        // The listing's outline: each name, and a folder's entries in brackets after it.
        "::Outline <- function(entries) {\n"
        "  local out = [];\n"
        "  foreach (e in entries)\n"
        "    out.append(e.name + (e.is_directory ? \"[\" + Outline(e.child) + \"]\" : \"\"));\n"
        "  local text = \"\"; foreach (i, o in out) text += (i ? \" \" : \"\") + o;\n"
        "  return text;\n"
        "};\n"
        "::Count <- function(entries) {\n"
        "  local n = entries.len();\n"
        "  foreach (e in entries) if (e.is_directory) n += Count(e.child);\n"
        "  return n;\n"
        "};\n";
    const std::vector<Call> calls = {
        {"Outline(tarn.EnumFile(\"fan/0\"))",
         "a[] b[] c[] d[] file.txt real[deeper[x.txt]] tofile up[]"},
        // Patterns filter files only, links to files among them; folders stay.
        {"Outline(tarn.EnumFile(\"fan/0\", \".*\\\\.txt\"))",
         "a[] b[] c[] d[] file.txt real[deeper[x.txt]] up[]"},
        {"(function() { local e = tarn.EnumFile(\"fan/0\")[0]; return e.path + \" \" + "
         "e.child.len(); })()",
         "fan/0\\a 0"},
        {"Count(tarn.EnumFile(\"fan\"))", std::to_string(16 + 15 * 4 + 6)},
        {"Count(tarn.EnumFile(\"many\"))", std::to_string(kBound)},
        {"(function() { local n = Count(tarn.EnumFile(\"/\")); return n > 0 && n <= " +
             std::to_string(kBound) + "; })()",
         "true"},
        {"Count(tarn.EnumFile(\"deep\"))", "65"},
        {"Count(tarn.EnumFile(\"even\"))", "64"},
    };
    // Listing 65,537 files and the fans of links reads the disk for as long as it is busy.
    Boot(prelude, calls, {}, kDiskBoundRunLimit);
    const std::string errors = Errors();
    const std::string deepLine =
        "kst: deep: EnumFile stopped at 64 levels; the folders below are not listed\n";
    const std::size_t at = errors.find(deepLine);
    EXPECT_NE(at, std::string::npos) << errors;
    EXPECT_EQ(errors.find(deepLine, at + 1), std::string::npos) << errors;
    EXPECT_EQ(errors.find("kst: even"), std::string::npos) << errors;
    EXPECT_NE(errors.find("kst: many: EnumFile stopped after 65536 entries; the rest of the "
                          "folder is not listed\n"),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("kst: fan"), std::string::npos) << errors;
}

// A boot script that suspends its own VM cannot be woken, as no one holds it: it ends there, the
// program says so in one line, as it says a boot script's errors, and goes on with what the
// script set up before it.
TEST_F(KstScriptLimits, ABootScriptThatSuspendsIsReportedAndTheGameGoesOn) {
    const std::string script =
        "::out <- file(\"results.txt\", \"wb\");\n"
        "::Say <- function(text) { foreach (c in text + \"\\n\") ::out.writen(c, 'b'); "
        "::out.flush(); };\n"
        "tarn.SetGlobalUpdateFunction(function() {\n"
        "  if (::out) { ::Say(\"updated\"); ::out.close(); ::out = null; }\n"
        "  ExitGame();\n"
        "});\n"
        "::Say(\"before\");\n"
        "suspend(\"the rest waits\");\n"
        "::Say(\"after\");\n";
    Run(script);
    EXPECT_EQ(AppTest::LinesOf(TestSupport::ReadText(game.File("results.txt"))),
              (std::vector<std::string>{"before", "updated"}));
    const std::string errors = Errors();
    const std::string line =
        "kst: data/script/boot.nut: the boot script suspended and will not be resumed\n";
    const std::size_t at = errors.find(line);
    EXPECT_NE(at, std::string::npos) << errors;
    EXPECT_EQ(errors.find("suspend", at + line.size()), std::string::npos) << errors;
}

// The locals a suspending boot script captured in its update function stay the update function's:
// they keep their values and their own storage, as if the script had returned at the suspend(),
// and reading and writing them leaves the update function's own registers alone.
TEST_F(KstScriptLimits, ABootScriptThatSuspendsLeavesItsLocalsToTheUpdateFunction) {
    const std::string script =
        "::out <- file(\"results.txt\", \"wb\");\n"
        "::Say <- function(text) { foreach (c in text + \"\\n\") ::out.writen(c, 'b'); "
        "::out.flush(); };\n"
        "local updates = 0;\n"
        "local word = \"update\";\n"
        "local seen = [];\n"
        "tarn.SetGlobalUpdateFunction(function() {\n"
        "  updates += 1;\n"
        "  local letters = 0;\n"
        "  foreach (i, c in \"abc\") letters = i + 1;\n"
        "  seen.push(word + \" \" + updates + \" \" + letters);\n"
        "  if (updates == 3) {\n"
        "    foreach (line in seen) ::Say(line);\n"
        "    ::out.close();\n"
        "    ExitGame();\n"
        "  }\n"
        "});\n"
        "::Say(\"before\");\n"
        "suspend(\"the rest waits\");\n"
        "updates = 100;\n";
    Run(script);
    EXPECT_EQ(AppTest::LinesOf(TestSupport::ReadText(game.File("results.txt"))),
              (std::vector<std::string>{"before", "update 1 3", "update 2 3", "update 3 3"}))
        << Errors();
    const std::string errors = Errors();
    const std::string line =
        "kst: data/script/boot.nut: the boot script suspended and will not be resumed\n";
    EXPECT_EQ(errors.find("kst: "), errors.find(line)) << errors;
    EXPECT_EQ(errors.find("kst: ", errors.find(line) + 1), std::string::npos) << errors;
}

// An update function that suspends the VM is said once, in the boot script's words: nothing wakes
// it, the call ended there, and the next updates run as before.
TEST_F(KstScriptLimits, AnUpdateFunctionThatSuspendsIsReportedAndTheGameGoesOn) {
    const std::string script =
        "::out <- file(\"results.txt\", \"wb\");\n"
        "::Say <- function(text) { foreach (c in text + \"\\n\") ::out.writen(c, 'b'); "
        "::out.flush(); };\n"
        "local updates = 0;\n"
        "tarn.SetGlobalUpdateFunction(function() {\n"
        "  updates += 1;\n"
        "  if (updates == 1) { ::Say(\"suspending\"); suspend(\"waits\"); ::Say(\"woken\"); }\n"
        "  if (updates == 4) { ::Say(\"update \" + updates); ::out.close(); ExitGame(); }\n"
        "});\n";
    Run(script);
    EXPECT_EQ(AppTest::LinesOf(TestSupport::ReadText(game.File("results.txt"))),
              (std::vector<std::string>{"suspending", "update 4"}))
        << Errors();
    const std::string errors = Errors();
    const std::string line =
        "kst: data/script/boot.nut: the update function suspended and will not be resumed\n";
    const std::size_t at = errors.find(line);
    EXPECT_NE(at, std::string::npos) << errors;
    EXPECT_EQ(errors.find("kst: "), at) << errors;
    EXPECT_EQ(errors.find("kst: ", at + 1), std::string::npos) << errors;
}

} // namespace
