// The utility functions of `libmise`: text that steps over double-byte characters, log levels,
// file searches, and the file changes scripts may make, which never reach outside the game folder.
#include "mise/script/ScriptUtility.h"
#include "squirrel/include/sqstdio.h"
#include "tests/mise/script/ScriptHostFixture.h"
#include "tests/support/ScopedEnv.h"

#include <cstdlib>
#include <fontconfig/fontconfig.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ScriptHostTest {
namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

void Touch(const std::string& path, const std::string& text = "x") {
    std::ofstream(path, std::ios::binary) << text;
}

using TestSupport::ScopedEnv;

using Utility = ScriptHost;

TEST_F(Utility, TextFunctionsCountDoubleByteCharactersAsOne) {
    // "\x82\xa0" and "\x82\xa2" are two double-byte characters; "\x83\x5c" has '\' as its trail.
    struct Case {
        const char* expr;
        const char* expected;
    } cases[] = {
        {"libmise.StrLen(\"\\x82\\xa0\\x82\\xa2z\")", "3"},
        {"libmise.StrBytes(\"\\x82\\xa0\\x82\\xa2z\")", "5"},
        {"libmise.StrLen(\"\")", "0"},
        {"libmise.StrSplit(\"abc\", 3, 1)", ""},
        {"libmise.StrSplit(\"abc\", 1, 5)", "bc"},
        {"libmise.StrSplit(\"abc\", 9, 1)", ""},
        {"libmise.StrSplit(\"abc\", -2, 2)", "ab"},
        {"libmise.StrSplit(\"abc\", 0, -1)", ""},
        {"libmise.StrSplit(\"\\x82\\xa0\\x82\\xa2z\", 1, 1)", "\x82\xa2"},
        {"libmise.StrSplit(\"abc\", 1.9, 1)", "b"},
        {"libmise.IsValidFileName(\"a:b\")", "false"},
        {"libmise.IsValidFileName(\"\")", "true"},
        {"libmise.IsValidFileName(\"a\\tb\")", "false"},
        {"libmise.IsValidFileName(\"\\x82\\xa0\\x83\\x5c\")", "true"},
        {"libmise.IsValidFileName(\"\\xb1\")", "false"},
        {"libmise.IsValidFileName(\"a\\x7f\")", "false"},
        {"libmise.IsValidFileName(\"name.txt\")", "true"},
        {"libmise.StrTrim(\" \\t\\r\\nab c \\n\")", "ab c"},
        {"libmise.StrTrim(\"\\x83\\x20\")", "\x83\x20"},
        {"libmise.StrTrim(5)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        ASSERT_EQ(Run(std::string("::out <- (") + c.expr + ").tostring();"), "");
        EXPECT_EQ(Sqrat::RootTable(vm).GetSlot("out").Cast<std::string>(), c.expected);
    }
    for (const char* call : {"libmise.StrSplit(\"a\", 1)", "libmise.StrLen()", "libmise.StrTrim(1, 2)",
                             "libmise.Echo()", "libmise.ExitApp(1)", "libmise.Sleep(-1)",
                             "libmise.Sleep(\"10\")", "libmise.Sleep()", "libmise.SetLogLevel()"}) {
        SCOPED_TRACE(call);
        EXPECT_NE(Run(std::string(call) + ";").find("Invalid arguments."), std::string::npos);
    }
}

TEST_F(Utility, LogLevelsAreClampedAndFilterPerEnvironment) {
    testing::internal::CaptureStdout();
    ASSERT_EQ(Run("libmise.SetLogLevel(9); libmise.Trace(\"t\"); libmise.Echo(\"e\", 14);"
                  "e <- libmise.CreateEnv(); e.Trace(\"no\"); e.Notice(\"n\"); e.Info(\"i\");"
                  "libmise.SetLogLevel(-5); libmise.Crit(\"no\"); libmise.Crit(); libmise.Crit(1, 2);"
                  "libmise.SetLogLevel(2.7); libmise.Error(\"r\"); libmise.Warn(\"no\");"
                  "libmise.Echo(\"z\", 7);"),
              "");
    // Not a terminal: the text is written as it stands.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tenirz");
    EXPECT_EQ(api.GetLogLevel(), 2);
    ASSERT_EQ(Run("libmise.SetLogLevel(-5);"), "");
    EXPECT_EQ(api.GetLogLevel(), -1);
    // Above the level the argument count is not even looked at; at it, it is.
    EXPECT_EQ(Run("libmise.SetLogLevel(6);"), "");
    EXPECT_NE(Run("libmise.Trace();").find("Invalid arguments."), std::string::npos);
}

TEST_F(Utility, SearchesGiveConsecutiveIdsOnlyForMatches) {
    ASSERT_EQ(mkdir("d", 0777), 0);
    Touch("d/a.txt");
    Touch("d/b.txt");
    Touch("d/c.bin");
    ASSERT_EQ(Run("::none <- libmise.FindFirstFile(\"d\\\\*.png\");"
                  "::s1 <- libmise.FindFirstFile(\"d\\\\*.txt\");"
                  "::s2 <- libmise.FindFirstFile(\"d/*.bin\");"
                  "::names <- [libmise.GetFindFileName(s1)];"
                  "while (libmise.FindNextFile(s1)) names.append(libmise.GetFindFileName(s1));"
                  "names.sort();"
                  "::closed <- [libmise.FindClose(s1), libmise.FindClose(s1), libmise.FindNextFile(s1),"
                  "             libmise.GetFindFileName(s1), libmise.GetFindFileName(s2)];"),
              "");
    EXPECT_EQ(Run("assert(::none == null && s1 == 1 && s2 == 2);"), "");
    EXPECT_EQ(Run("assert(names.len() == 2 && names[0] == \"a.txt\" && names[1] == \"b.txt\");"), "");
    EXPECT_EQ(Run("assert(closed[0] && !closed[1] && !closed[2] && closed[3] == null &&"
                  "       closed[4] == \"c.bin\");"),
              "");
    EXPECT_EQ(Run("assert(libmise.GetFileAttributes(\"d\") == 0x10 &&"
                  "       (libmise.GetFileAttributes(\"d/a.txt\") & 0x10) == 0 &&"
                  "       libmise.GetFileAttributes(\"nothing\") == -1 &&"
                  "       libmise.GetFileSize(\"d/a.txt\") == 1 && libmise.GetFileSize(\"no\") == null);"),
              "");
}

// Two paths reach one file however they are spelt, and a name not there yet is the place it would
// be made; a path whose folder is not there, or whose name the disk does not take, reaches none.
TEST_F(Utility, FileIdentitiesTellWhetherTwoPathsReachOneFile) {
    ASSERT_EQ(mkdir("sub", 0777), 0);
    Touch("a.txt", "same");
    Touch("b.txt", "same");
    ASSERT_EQ(symlink("a.txt", "link"), 0);
    ASSERT_EQ(link("a.txt", "hard"), 0);
    ASSERT_EQ(symlink("sub/new.txt", "ahead"), 0);
    ASSERT_EQ(symlink("loop", "loop"), 0);
    Touch("\xE8\xA1\xA8.txt"); // 表 as the disk spells it; CP932 spells it 95 5C
    ASSERT_EQ(link("\xE8\xA1\xA8.txt", "table"), 0);
    const std::string game = folder.Path(), name = game.substr(game.find_last_of('/') + 1);
    struct Case {
        std::string a, b;
        bool same;
    } cases[] = {
        {"a.txt", "./a.txt", true},
        {"a.txt", game + "/a.txt", true},
        {"a.txt", "sub/../a.txt", true},
        {"a.txt", "sub\\..\\a.txt", true},
        {"a.txt", "../" + name + "/a.txt", true},
        {"a.txt", "link", true},
        {"a.txt", "hard", true},
        {"\x95\x5C.txt", "table", true},
        {"new.txt", "sub/../new.txt", true},
        {"sub/new.txt", "ahead", true},
        {"a.txt", "b.txt", false},
        {"a.txt", "A.txt", false},
        {"new.txt", "sub/new.txt", false},
        {"sub", "sub/new.txt", false},
    };
    const auto identity = [](const std::string& path) {
        return "libmise.GetFileIdentity(@\"" + path + "\")";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " and " + c.b);
        ASSERT_EQ(Run("local a = " + identity(c.a) + ", b = " + identity(c.b) + ";" +
                      "::out <- a == null || b == null ? \"none\" : (a == b).tostring();"),
                  "");
        EXPECT_EQ(Sqrat::RootTable(vm).GetSlot("out").Cast<std::string>(),
                  c.same ? "true" : "false");
    }
    for (const std::string& none : {std::string("nodir/x.txt"), std::string("a.txt/x"),
                                    std::string(256, 'n'), std::string("loop"), std::string("")}) {
        SCOPED_TRACE(none);
        ASSERT_EQ(Run("::out <- " + identity(none) + " == null;"), "");
        EXPECT_TRUE(Sqrat::RootTable(vm).GetSlot("out").Cast<bool>());
    }
    EXPECT_NE(Run("libmise.GetFileIdentity();").find("Invalid arguments."), std::string::npos);
}

// A file held through one stream is refused to every other stream that asks, of this game as of
// any other, until that stream is closed; a stream that does not ask still writes it.
TEST_F(Utility, HoldFileHoldsAFileForOneStreamUntilItIsClosed) {
    sq_pushroottable(vm);
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_register_iolib(vm)));
    sq_pop(vm, 1);
    ASSERT_EQ(Run("local a = file(\"held.txt\", \"ab\"), b = file(\"held.txt\", \"ab\");\n"
                  "local held = [libmise.HoldFile(a), libmise.HoldFile(b), libmise.HoldFile(a)];\n"
                  "b.writen('x', 'c'); b.close();\n"
                  "local c = file(\"held.txt\", \"rb\");\n"
                  "held.append(libmise.HoldFile(c));\n"
                  "a.close();\n"
                  "held.append(libmise.HoldFile(c)); c.close();\n"
                  "::out <- \"\"; foreach (v in held) ::out += v + \" \";"),
              "");
    EXPECT_EQ(Sqrat::RootTable(vm).GetSlot("out").Cast<std::string>(),
              "true false true false true ");
    std::ifstream held("held.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(held), {}), "x");
    for (const char* call : {"libmise.HoldFile();", "libmise.HoldFile(42);"})
        EXPECT_NE(Run(call).find("Invalid arguments."), std::string::npos) << call;
}

// Why a write fails, told to a script: for a path, before anything is written (as a save
// replaces the file, or as file() writes it in place), the file kept and a new one not made; for
// a file, why its last write did not get its bytes to the file, as the system said it.
TEST_F(Utility, WriteFailureSaysWhyAWriteFails) {
    sq_pushroottable(vm);
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_register_iolib(vm)));
    sq_pop(vm, 1);
    Touch("kept.txt", "kept");
    ASSERT_EQ(mkdir("sub", 0777), 0);
    ASSERT_EQ(Run("::out <- \"\";\n"
                  "foreach (w in [libmise.WriteFailure(\"kept.txt\"),\n"
                  "               libmise.WriteFailure(\"new.txt\", false),\n"
                  "               libmise.WriteFailure(\"sub\", true),\n"
                  "               libmise.WriteFailure(\"../out.txt\", false),\n"
                  "               libmise.WriteFailure(\"nodir/x.txt\")])\n"
                  "  ::out += (w == null ? \"null\" : w) + \"|\";"),
              "");
    EXPECT_EQ(Sqrat::RootTable(vm).GetSlot("out").Cast<std::string>(),
              "null|null|it is not a regular file|outside the game folder|No such file or "
              "directory|");
    EXPECT_FALSE(Exists("new.txt"));
    {
        TestSupport::FileSizeLimit limit(16);
        ASSERT_EQ(Run("local f = file(\"big.txt\", \"wb\");\n"
                      "local before = libmise.WriteFailure(f);\n"
                      "for (local i = 0; i < 100; ++i) f.writen('x', 'c');\n"
                      "local flushed = f.flush();\n"
                      "::out <- (before == null ? \"null\" : before) + \" \" +\n"
                      "  (flushed == null ? \"null\" : \"flushed\") + \" \" +\n"
                      "  libmise.WriteFailure(f);\n"
                      "try { f.close(); } catch (e) {}"),
                  "");
    }
    EXPECT_EQ(Sqrat::RootTable(vm).GetSlot("out").Cast<std::string>(), "null null File too large");
    for (const char* call :
         {"libmise.WriteFailure();", "libmise.WriteFailure(42);", "libmise.WriteFailure(\"a\", 1);",
          "class C {} libmise.WriteFailure(C());"})
        EXPECT_NE(Run(call).find("Invalid arguments."), std::string::npos) << call;
}

TEST_F(Utility, FileChangesStayInsideTheGameFolder) {
    TestSupport::TempDir outside;
    const std::string canary = outside.File("canary");
    Touch(canary, "alive");
    ASSERT_EQ(mkdir(outside.File("folder").c_str(), 0777), 0);
    Touch(outside.File("folder/inner"), "alive");
    ASSERT_EQ(symlink(outside.Path().c_str(), "out"), 0);
    ASSERT_EQ(mkdir("sub", 0777), 0);
    ScopedEnv trash("XDG_DATA_HOME", folder.File("share"));

    const std::string rel = "../" + outside.Path().substr(outside.Path().find_last_of('/') + 1);
    const std::vector<std::string> hostile = {
        canary,
        outside.File("folder"),
        rel + "/canary",
        rel + "/folder",
        "sub/../../" + rel.substr(3) + "/canary",
        "..\\" + rel.substr(3) + "\\canary",
        "out/canary",
        "out/folder",
        "out/new",
        "..",
        "",
        "/tmp",
    };
    for (const std::string& path : hostile) {
        SCOPED_TRACE(path);
        Sqrat::RootTable(vm).SetValue("p", path);
        ASSERT_EQ(Run("::r <- [libmise.DeleteFile(p), libmise.DeleteFile(p, false),"
                      "        libmise.DeleteFile(p, true), libmise.CreateDirectory(p + \"/x\"),"
                      "        libmise.CreateDirectory(p)];"),
                  "");
        EXPECT_EQ(Run("foreach (v in r) assert(v == 0);"), "");
    }
    EXPECT_EQ(TestSupport::ReadText(canary), "alive");
    EXPECT_EQ(TestSupport::ReadText(outside.File("folder/inner")), "alive");
    EXPECT_FALSE(Exists(outside.File("new")));
    EXPECT_FALSE(Exists(outside.File("x")));
    EXPECT_FALSE(Exists(folder.File("share/Trash/files/canary")));

    // The link is inside: removing it takes the link alone.
    EXPECT_EQ(Run("assert(libmise.DeleteFile(\"out\", false) == 1);"), "");
    EXPECT_FALSE(Exists("out"));
    EXPECT_EQ(TestSupport::ReadText(canary), "alive");
}

TEST_F(Utility, InsideTheGameFolderFilesAreMadeDeletedAndRecycled) {
    ScopedEnv trash("XDG_DATA_HOME", folder.File("share"));
    Touch("plain");
    Touch("kept", "first");
    ASSERT_EQ(Run("::r <- [libmise.CreateDirectory(\"made\"), libmise.CreateDirectory(\"made\"),"
                  "        libmise.DeleteFile(\"plain\", false), libmise.DeleteFile(\"plain\", false),"
                  "        libmise.DeleteFile(\"made\", false), libmise.DeleteFile(\"made\"),"
                  "        libmise.DeleteFile(\"kept\")];"),
              "");
    EXPECT_EQ(Run("assert(r[0] == 1 && r[1] == 0 && r[2] == 1 && r[3] == 0 && r[4] == 0 &&"
                  "       r[5] == 1 && r[6] == 1);"),
              "");
    EXPECT_FALSE(Exists("plain"));
    EXPECT_FALSE(Exists("made"));
    // Recycled entries wait in the trash with a note of where they came from.
    EXPECT_EQ(TestSupport::ReadText(folder.File("share/Trash/files/kept")), "first");
    const std::string info = TestSupport::ReadText(folder.File("share/Trash/info/kept.trashinfo"));
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=/", 0), 0u) << info;
    EXPECT_NE(info.find("/kept\nDeletionDate="), std::string::npos) << info;
    // A second entry of the same name does not replace the first.
    Touch("kept", "second");
    EXPECT_EQ(Run("assert(libmise.DeleteFile(\"kept\") == 1);"), "");
    EXPECT_EQ(TestSupport::ReadText(folder.File("share/Trash/files/kept")), "first");
    EXPECT_EQ(TestSupport::ReadText(folder.File("share/Trash/files/kept.2")), "second");
    EXPECT_TRUE(Exists(folder.File("share/Trash/info/kept.2.trashinfo")));
}

// While it lives, recycling sees the game folder's `mnt` as the top of a mount of its own, the
// rest of the game folder as a second file system and everything outside it as a third.
class MountsInTheGameFolder {
public:
    explicit MountsInTheGameFolder(const std::string& folder) : m_saved(Mise::TrashDeviceOf()) {
        std::unique_ptr<char, decltype(&std::free)> real(realpath(folder.c_str(), nullptr),
                                                         &std::free);
        const std::string game = real.get();
        Mise::TrashDeviceOf() = [game](const std::string& path, dev_t& device) {
            struct stat st {};
            if (stat(path.c_str(), &st) != 0) return false;
            auto within = [&](const std::string& top) {
                return path.compare(0, top.size(), top) == 0 &&
                       (path.size() == top.size() || path[top.size()] == '/');
            };
            device = within(game + "/mnt") ? 2 : within(game) ? 1 : 3;
            return true;
        };
    }
    ~MountsInTheGameFolder() { Mise::TrashDeviceOf() = m_saved; }

private:
    std::function<bool(const std::string&, dev_t&)> m_saved;
};

TEST_F(Utility, RecyclingUsesTheTrashOfTheEntrysOwnMountWhenTheHomeTrashIsElsewhere) {
    MountsInTheGameFolder mounts(folder.Path());
    TestSupport::TempDir outside;
    ASSERT_EQ(mkdir("mnt", 0777), 0);
    ASSERT_EQ(mkdir("sub", 0777), 0);
    Touch("blocker");
    const std::string own = ".Trash-" + std::to_string(getuid());
    struct Case {
        const char* entry;
        std::string dataHome;
        int result;
        std::string trashed;  // where the entry's bytes are afterwards
        std::string infoPath; // the Path line of its info file, when one is expected
        bool mountTrashBlocked = false;
        std::string absent = {}; // a trash that must not have been made
    };
    const Case cases[] = {
        // The home trash shares the entry's file system: it takes the entry.
        {"c.txt", folder.File("share"), 1, "share/Trash/files/c.txt", ""},
        // The home trash of the entry's file system cannot be made: the entry stays where it
        // was, and no other trash is made for it.
        {"sub/e.txt", folder.File("blocker/share"), 0, "sub/e.txt", "", false, own},
        // Elsewhere: the trash at the top of the entry's mount, named from there.
        {"mnt/a.txt", folder.File("share"), 1, "mnt/" + own + "/files/a.txt", "a.txt"},
        {"sub/b.txt", outside.File("share"), 1, own + "/files/b.txt", "sub/b.txt"},
        // Neither trash can take it: the entry stays where it was.
        {"mnt/d.txt", outside.File("share"), 0, "mnt/d.txt", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        ScopedEnv home("XDG_DATA_HOME", c.dataHome);
        if (c.mountTrashBlocked) {
            // A plain file where the mount's trash would be.
            ASSERT_EQ(rename(("mnt/" + own).c_str(), "mnt/trash-was-here"), 0);
            Touch("mnt/" + own);
        }
        Touch(c.entry, c.entry);
        Sqrat::RootTable(vm).SetValue("p", std::string(c.entry));
        ASSERT_EQ(Run("::r <- libmise.DeleteFile(p);"), "");
        EXPECT_EQ(Sqrat::RootTable(vm).GetSlot("r").Cast<int>(), c.result);
        EXPECT_EQ(TestSupport::ReadText(folder.File(c.trashed)), c.entry);
        if (c.result == 1) {
            EXPECT_FALSE(Exists(c.entry));
        }
        if (!c.absent.empty()) {
            EXPECT_FALSE(Exists(c.absent));
        }
        if (!c.infoPath.empty()) {
            const std::string trash = c.trashed.substr(0, c.trashed.rfind("/files/"));
            const std::string base = c.trashed.substr(c.trashed.rfind('/') + 1);
            const std::string info =
                TestSupport::ReadText(folder.File(trash + "/info/" + base + ".trashinfo"));
            EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + c.infoPath + "\nDeletionDate=", 0), 0u)
                << info;
            struct stat st {};
            ASSERT_EQ(lstat(folder.File(trash).c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }
    }
    EXPECT_FALSE(Exists(outside.File("share/Trash")));
}

TEST_F(Utility, ExecuteHandsTheTargetToTheOpenerAsOneArgument) {
    ASSERT_EQ(mkdir("bin", 0777), 0);
    Touch("bin/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$OPENED\"\n");
    ASSERT_EQ(chmod("bin/xdg-open", 0755), 0);
    ScopedEnv path("PATH", folder.File("bin"));
    ScopedEnv opened("OPENED", folder.File("opened"));
    for (const auto& [target, recorded] :
         std::vector<std::pair<std::string, std::string>>{
             {"doc.txt; touch pwned $(touch pwned2)", "[doc.txt; touch pwned $(touch pwned2)]"},
             {"--help", "[./--help]"},
             {"http://example.invalid/a b", "[http://example.invalid/a b]"}}) {
        SCOPED_TRACE(target);
        const pid_t child = Mise::OpenWithDesktop(target);
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(TestSupport::ReadText("opened"), recorded);
    }
    EXPECT_FALSE(Exists("pwned"));
    EXPECT_FALSE(Exists("pwned2"));
    // A target that does not convert from the code page is not handed over as raw bytes.
    ASSERT_TRUE(TestSupport::WriteText("opened", ""));
    EXPECT_EQ(Mise::OpenWithDesktop("ab\x95\x5C\xFF.txt"), -1);
    EXPECT_EQ(TestSupport::ReadText("opened"), "");
}

TEST_F(Utility, ShellRequestsGoThroughTheShellsHooks) {
    int exits = 0;
    std::vector<int> slept;
    Mise::GetScriptShellHooks().exitApp = [&] { ++exits; };
    Mise::GetScriptShellHooks().sleep = [&](int ms) { slept.push_back(ms); };
    EXPECT_EQ(Run("libmise.ExitApp(); libmise.Sleep(3); libmise.Sleep(2.5);"), "");
    EXPECT_NE(Run("libmise.ExitApp(0);").find("Invalid arguments."), std::string::npos);
    Mise::GetScriptShellHooks() = {};
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(slept, (std::vector<int>{3, 2}));
    EXPECT_EQ(Run("libmise.SetDefaultFontName(\"Gothic\");"), "");
    EXPECT_EQ(Mise::GetDefaultFontName(), "Gothic");
    EXPECT_EQ(Run("assert(libmise.GetYear() >= 2024 && libmise.GetMonth() >= 1 &&"
                  "       libmise.GetMonth() <= 12 && typeof libmise.GetUserName() == \"string\");"),
              "");
    Touch("font.bin", "not a font");
    EXPECT_NE(Run("libmise.LoadFont(\"font.bin\");").find("Can't load font file [font.bin]"),
              std::string::npos);
    EXPECT_NE(Run("libmise.LoadFont(\"none.ttf\");").find("Can't open file [none.ttf]"),
              std::string::npos);
}

// Families fontconfig lists under this name, for this process.
int UtilityFontFamilies(const char* family) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* found = FcFontList(nullptr, pattern, fields);
    const int n = found ? found->nfont : 0;
    if (found) FcFontSetDestroy(found);
    FcObjectSetDestroy(fields);
    FcPatternDestroy(pattern);
    return n;
}

TEST_F(Utility, LoadedFontsAreFoundByTheirFamilyNameInThisProcess) {
    // The system's Japanese Gothic face renamed to a family nothing else carries: its name
    // records hold the name in ASCII and in UTF-16, both replaced in place at the same length.
    ASSERT_TRUE(FcInit());
    FcPattern* want = FcNameParse(reinterpret_cast<const FcChar8*>("IPAGothic"));
    FcConfigSubstitute(nullptr, want, FcMatchPattern);
    FcDefaultSubstitute(want);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, want, &result);
    FcChar8* file = nullptr;
    ASSERT_TRUE(match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch);
    std::string bytes = TestSupport::ReadText(reinterpret_cast<const char*>(file));
    FcPatternDestroy(match);
    FcPatternDestroy(want);
    int renamed = 0;
    const auto wide = [](const std::string& ascii) {
        std::string out;
        for (const char c : ascii) out += '\0', out += c;
        return out;
    };
    for (const auto& [from, to] : {std::pair{std::string("IPAGothic"), std::string("KstGothic")},
                                   std::pair{wide("IPAGothic"), wide("KstGothic")}})
        for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at))
            bytes.replace(at, from.size(), to), ++renamed;
    ASSERT_GT(renamed, 0);
    Touch("renamed.ttf", bytes);
    EXPECT_EQ(UtilityFontFamilies("KstGothic"), 0);
    EXPECT_EQ(Run("libmise.LoadFont(\"renamed.ttf\");"), "");
    EXPECT_GE(UtilityFontFamilies("KstGothic"), 1);
    // A file that only starts like a font is refused by the font system.
    Touch("fake.ttf", std::string("true") + std::string(64, '\x01'));
    EXPECT_NE(Run("libmise.LoadFont(\"fake.ttf\");").find("Can't load font file [fake.ttf]"),
              std::string::npos);
}

} // namespace
} // namespace ScriptHostTest
