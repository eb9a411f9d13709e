/*
 * Runs the natives that scripts call directly and compares what they answer, mostly as pairs of a
 * script expression and the text expected for its value. The pairs of one Check are evaluated in
 * order and share script globals and files, so later ones often depend on what earlier ones stored
 * or wrote. In the expected text, strings stand in single quotes and table slots appear in
 * alphabetical order. Where an answer alone proves too little, the tests also look at the disk,
 * the package set or the captured output.
 */
#include "engine/script/GlobalNatives.h"
#include "engine/script/ScriptHost.h"
#include "platform/files/PackageSet.h"
#include "port/os/MessageQueue.h"
#include "sqrat/Table.h"
#include "tests/engine/script/NativeScriptTest.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tools/lib/PackageKeyPair.h"
#include "tools/lib/PackageWriter.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TestSupport::Case;
using TestSupport::NativeScriptTest;
using TestSupport::TempDir;

// Natives bound into a fresh script table, without an engine System.
class Natives : public NativeScriptTest {
protected:
    // The base SetUp has to run first, because `tarn`, the table the natives are registered in,
    // comes from it.
    void SetUp() override {
        NativeScriptTest::SetUp();
        Tarn::RegisterGlobalNatives(tarn);
    }
};

// The packaged script counts its runs in a slot of its environment, so the number shows both where
// it ran and how often. A script that is missing or does not compile is answered with false, while
// a wrong number of arguments raises a script error.
TEST_F(Natives, CompileFileRunsPackagedScriptsAndChecksItsArgumentCount) {
    Tools::PackageWriter w;
    // The `in` test is needed for the first run, since reading a slot that does not exist is an
    // error in Squirrel.
    std::string src = "this.hit <- (\"hit\" in this ? this.hit : 0) + 1;";
    ASSERT_TRUE(w.AddFile("data/s.nut", std::vector<std::uint8_t>(src.begin(), src.end())));
    ASSERT_TRUE(w.AddFile("data/bad.nut", {'(', '('}));
    const auto& key = TestSupport::TestPackageKey();
    ASSERT_TRUE(w.Write(dir.File("t.pak"), key));
    VL4::PackageSet set;
    ASSERT_TRUE(set.Mount(dir.File("t.pak"), key.GetPublicKey()));
    set.SetCurrent();
    Run("::env <- {};", Root());
    // Passing null runs the script in the root table, where its count begins at 1 apart from that
    // of ::env. The call inside the array literal is the second run in ::env, hence the final 2;
    // its neighbours 1 and 2 would come out wrong if the native left the stack at another height.
    Check({
        {"CompileFile(\"data/s.nut\", ::env)", "true"},
        {"::env", "{hit=1}"},
        {"CompileFile(\"data/s.nut\", null)", "true"},
        {"::hit", "1"},
        {"CompileFile(\"data/missing.nut\", ::env)", "false"},
        {"CompileFile(\"data/bad.nut\", ::env)", "false"},
        {"CompileFile(\"data/s.nut\")", "error: wrong number of parameters"},
        {"CompileFile(\"data/s.nut\", ::env, 1)", "error: wrong number of parameters"},
        // A script run from a script keeps the caller's stack intact.
        {"[1, CompileFile(\"data/s.nut\", ::env), 2]", "[1,true,2]"},
        {"::env.hit", "2"},
    });
}

// The writers judge a path by where it leads and not by how it is spelled: an absolute path into
// the game folder is accepted, while `sub/../../t.dat` climbs out through a folder that exists and
// is refused.
TEST_F(Natives, TablesAndCsvFilesRoundTripAndWritersStayInsideTheGameFolder) {
    ASSERT_TRUE(
        TestSupport::WriteText(dir.File("c.csv"), "key,hp,name\r\ntype,i,s\r\nryu,100,R\r\n"));
    ASSERT_TRUE(TestSupport::WriteText(dir.File("rows.csv"), "a,b\r\n\r\nc\r\n"));
    fs::create_directories(dir.File("sub"));
    Run("::src <- {a = 1, b = [true, 2.5], s = \"x\"}; ::got <- {}; ::arr <- [9];"
        "::csv <- {}; ::rows <- [];",
        Root());
    // LoadTableEx takes a third argument that picks the source: false reads the disk, true the
    // packages. CreateCSV also loads a file into a table, so ::csv gains the slot a beside ryu. In
    // rows.csv the blank line adds nothing, and c has a key but no cells, which gives the empty
    // array. SaveCSV wants its header argument even when it is null.
    Check({
        {"SaveTable(\"t.dat\", ::src)", "true"},
        {"LoadTable(\"t.dat\", ::got)", "true"},
        {"::got", "{a=1,b=[true,2.5],s='x'}"},
        {"LoadTableEx(\"t.dat\", ::got, false)", "true"},
        {"LoadTable(\"missing.dat\", ::got)", "false"},
        {"SaveTable(\"sub\\\\t.dat\", ::src)", "true"},
        {"SaveTable(\"../t.dat\", ::src)", "false"},
        {"SaveTable(\"sub/../../t.dat\", ::src)", "false"},
        {"SaveTable(\"" + dir.File("abs.dat") + "\", ::src)", "true"}, // inside, however named
        {"SaveTable(\"" + fs::path(dir.Path()).parent_path().string() + "/t.dat\", ::src)",
         "false"},
        {"SaveTable(\"t.dat\")", "error: wrong number of parameters"},
        {"LoadTableEx(\"t.dat\", ::got)", "error: wrong number of parameters"},
        {"LoadCSVtoTable(\"c.csv\", ::csv)", "true"},
        {"::csv", "{ryu={hp=100,name='R'}}"},
        {"CreateCSV(\"rows.csv\", ::csv)", "true"},
        {"::csv.a", "['b']"},
        {"LoadCSVtoArray(\"rows.csv\", ::rows)", "true"},
        {"::rows", "[['b'],[]]"},
        {"LoadCSVtoArray(\"rows.csv\", ::csv)", "false"},
        {"SaveCSV(\"out.csv\", {a = [1, 2.5, true]}, null)", "true"},
        {"SaveCSV(\"../out.csv\", {a = [1]}, null)", "false"},
        {"SaveCSV(\"out.csv\", {a = [1]})", "error: wrong number of parameters"},
    });
    // The path was given with a backslash, so this shows that it was taken as a folder separator
    // and not as part of a file name.
    EXPECT_TRUE(fs::exists(dir.File("sub/t.dat")));
    EXPECT_TRUE(fs::exists(dir.File("abs.dat")));
    // The refused saves must leave nothing behind in the parent folder; their false answer alone
    // would not prove that.
    EXPECT_FALSE(fs::exists(fs::path(dir.Path()).parent_path() / "t.dat"));
    EXPECT_FALSE(fs::exists(fs::path(dir.Path()).parent_path() / "out.csv"));
    auto bytes = TestSupport::ReadBytes(dir.File("out.csv"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "a,1,2.500000,true\r\n");

    // Through the package set when asked.
    Tools::PackageWriter w;
    // Packs the very file that SaveTable wrote, so loading it from the package also shows that the
    // saved form does not depend on where it is read.
    ASSERT_TRUE(w.AddDiskFile("data/t.dat", dir.File("t.dat")));
    const auto& key = TestSupport::TestPackageKey();
    ASSERT_TRUE(w.Write(dir.File("t.pak"), key));
    VL4::PackageSet set;
    ASSERT_TRUE(set.Mount(dir.File("t.pak"), key.GetPublicKey()));
    set.SetCurrent();
    Run("::fromPak <- {};", Root());
    // The entry data/t.dat exists only in the package, so asking for the disk fails, while t.dat
    // exists only on disk and LoadTable finds it although a set is current.
    Check({
        {"LoadTableEx(\"data/t.dat\", ::fromPak, true)", "true"},
        {"::fromPak.s", "'x'"},
        {"LoadTableEx(\"data/t.dat\", {}, false)", "false"},
        {"LoadTable(\"t.dat\", {})", "true"}, // LoadTable never looks in the packages
    });
}

// What a table file can hold comes back as it was saved, null slots included; what it cannot
// (functions, instances, classes, keys that are neither integers nor strings, a value that is no
// table) is left out, and the save says so in one line naming the first such slot. The answer is
// still true: the file holds everything else.
TEST_F(Natives, SaveTableKeepsNullSlotsAndNamesWhatItCannotKeep) {
    Run("::Klass <- class { x = 1 }; ::got <- {};", Root());
    struct SaveCase {
        std::string expr;     // a SaveTable call
        std::string reported; // the line it says on stderr, or ""
    };
    // The reported slot is written as a path: names are joined by dots, while array positions and
    // keys that are not strings stand in brackets. The list case has three values that cannot be
    // kept, so the line names list[0] and counts 2 more. An array is accepted at the top level,
    // but the number 42 is not and leaves a file with an empty table.
    const SaveCase cases[] = {
        {"SaveTable(\"keep.dat\", {n = 1, none = null, list = [null, 2], t = {z = null}})", ""},
        {"SaveTable(\"fn.dat\", {n = 1, cb = function() {}})",
         "kst: fn.dat: SaveTable left out what a table file cannot hold: cb (a function)\n"},
        {"SaveTable(\"nested.dat\", {inner = {deeper = {obj = ::Klass()}}})",
         "kst: nested.dat: SaveTable left out what a table file cannot hold: inner.deeper.obj (an "
         "instance)\n"},
        {"SaveTable(\"list.dat\", {list = [function() {}, ::Klass(), ::Klass]})",
         "kst: list.dat: SaveTable left out what a table file cannot hold: list[0] (a function) "
         "and 2 more slots\n"},
        {"SaveTable(\"key.dat\", {[1.5] = \"a\", b = 2})",
         "kst: key.dat: SaveTable left out what a table file cannot hold: [1.5] (a float key)\n"},
        {"SaveTable(\"top.dat\", [::Klass, 1])",
         "kst: top.dat: SaveTable left out what a table file cannot hold: [0] (a class)\n"},
        {"SaveTable(\"int.dat\", 42)",
         "kst: int.dat: SaveTable was given an integer, not a table or array: the file holds an "
         "empty table\n"},
    };
    // Standard error is captured afresh for each call, so a line is matched with the save that
    // caused it, and an empty `reported` demands silence.
    for (const SaveCase& c : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Eval(c.expr), "true") << c.expr;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.reported) << c.expr;
    }
    // A value that cannot be kept vanishes from a table, but in an array it becomes null so that
    // the other elements keep their positions. Each later load gets a new table through `::got =
    // {}`, so slots of an earlier file cannot pass for those of this one. The `in` checks tell a
    // slot that holds null from one that is absent.
    Check({
        {"LoadTable(\"keep.dat\", ::got)", "true"},
        {"::got", "{list=[null,2],n=1,none=null,t={z=null}}"},
        {"\"none\" in ::got && \"z\" in ::got.t", "true"},
        {"LoadTable(\"fn.dat\", ::got = {})", "true"},
        {"::got", "{n=1}"},
        {"LoadTable(\"list.dat\", ::got = {})", "true"},
        {"::got", "{list=[null,null,null]}"},
        {"LoadTable(\"key.dat\", ::got = {})", "true"},
        {"::got", "{b=2}"},
        {"LoadTable(\"int.dat\", ::got = {})", "true"},
        {"::got", "{}"},
    });
}

TEST_F(Natives, CreateDirectoryStaysInsideTheGameFolder) {
    fs::create_directories(dir.File("outside"));
    // A component is refused when it is exactly two dots, even in `saves/..`, which does not leave
    // the game folder; a name that merely begins with dots is fine. Rooted paths and drive letters
    // are refused as well. Unlike the table and CSV writers, this native answers a missing or
    // wrongly typed argument with false and not with a script error.
    Check({
        {"CreateDirectory(\"saves\")", "true"},
        {"CreateDirectory(\"saves\")", "false"}, // already there
        {"CreateDirectory(\"saves\\\\slot1\")", "true"},
        {"CreateDirectory(\"saves/slot2\")", "true"},
        {"CreateDirectory(\"no/such/parent\")", "false"},         // one level only
        {"CreateDirectory(\"" + dir.File("abs") + "\")", "true"}, // inside, however named
        {"CreateDirectory(\"" + fs::path(dir.Path()).parent_path().string() + "/escape\")",
         "false"},
        {"CreateDirectory(\"\\\\rooted\")", "false"},
        {"CreateDirectory(\"C:\\\\game\")", "false"},
        {"CreateDirectory(\"..\\\\escape\")", "false"},
        {"CreateDirectory(\"saves/../../escape\")", "false"},
        {"CreateDirectory(\"saves/..\")", "false"},
        {"CreateDirectory(\"cut\\0rest\")", "false"}, // refused, not cut at the zero byte
        {"CreateDirectory(\"\")", "false"},
        {"CreateDirectory(12)", "false"},
        {"CreateDirectory()", "false"},
        {"CreateDirectory(\"..dots_are_fine\")", "true"},
    });
    // Both separators must have made a folder inside `saves`, not one whose name contains a
    // backslash.
    EXPECT_TRUE(fs::is_directory(dir.File("saves/slot1")));
    EXPECT_TRUE(fs::is_directory(dir.File("saves/slot2")));
    EXPECT_TRUE(fs::is_directory(dir.File("abs")));
    // Had the name been cut at its zero byte, a folder called `cut` would exist now.
    EXPECT_FALSE(fs::exists(dir.File("cut")));
    EXPECT_FALSE(fs::exists(fs::path(dir.Path()).parent_path() / "escape"));
}

// The pattern filters files only. Folders are listed even when nothing in them matches, with an
// empty array as `child`, while a file has null there, so a script can tell an empty folder from a
// file.
TEST_F(Natives, EnumFileListsFilesAndEveryFolder) {
    fs::create_directories(dir.File("tree/a/deep"));
    fs::create_directories(dir.File("tree/empty"));
    TestSupport::WriteText(dir.File("tree/b.txt"), "b");
    TestSupport::WriteText(dir.File("tree/a/x.nut"), "x");
    TestSupport::WriteText(dir.File("tree/a/deep/y.txt"), "y");
    // A link back up the tree is listed but not followed round.
    fs::create_directory_symlink(dir.File("tree"), dir.File("tree/a/loop"));
    // Paths start with the name that was passed in and use backslashes, whichever separator the
    // disk uses.
    const std::string deep = "{child=[{child=null,is_directory=false,name='y.txt',"
                             "path='tree\\a\\deep\\y.txt'}],is_directory=true,name='deep',"
                             "path='tree\\a\\deep'}";
    // A path that is null, missing or not a folder gives an empty array, and so does a pattern
    // that is no valid expression. Entries come sorted by name with files and folders mixed: index
    // 1 is b.txt when it matches, but the folder `empty` when no file does. The pattern `txt`
    // matches no file because it would have to cover a whole path such as tree\b.txt. A trailing
    // separator on the folder is not doubled in the results.
    Check({
        {"EnumFile(null)", "[]"},
        {"EnumFile(\"tree/b.txt\")", "[]"},
        {"EnumFile(\"nothing_here\")", "[]"},
        {"EnumFile(\"tree\", \"(unclosed\")", "[]"},
        {"EnumFile(\"tree\", \".*\\\\.nothing\")",
         "[{child=[{child=[],is_directory=true,name='deep',path='tree\\a\\deep'},"
         "{child=[],is_directory=true,name='loop',path='tree\\a\\loop'}],"
         "is_directory=true,name='a',path='tree\\a'},"
         "{child=[],is_directory=true,name='empty',path='tree\\empty'}]"},
        // The pattern matches the whole path, not a part of it.
        {"EnumFile(\"tree\\\\\", \"txt\")",
         "[{child=[{child=[],is_directory=true,name='deep',path='tree\\a\\deep'},"
         "{child=[],is_directory=true,name='loop',path='tree\\a\\loop'}],"
         "is_directory=true,name='a',path='tree\\a'},"
         "{child=[],is_directory=true,name='empty',path='tree\\empty'}]"},
        {"EnumFile(\"tree\", \".*\\\\.txt\")[0].child[0]", deep},
        {"EnumFile(\"tree\", \".*\\\\.txt\")[1]",
         "{child=null,is_directory=false,name='b.txt',path='tree\\b.txt'}"},
        {"EnumFile(\"tree\")[0].child.len()", "3"},
        {"EnumFile(\"tree\")[0].child[1]",
         "{child=[],is_directory=true,name='loop',path='tree\\a\\loop'}"},
    });
}

TEST_F(Natives, IniFilesAreReadFromTheGameFolder) {
    // The second section differs from the first only in letter case, so it counts as a repeat of
    // the same name. Lookups stop at the first one, which has no Height.
    ASSERT_TRUE(TestSupport::WriteText(dir.File("config.ini"), "[Video]\r\n"
                                                               "Width = 1280\r\n"
                                                               "Title = \" Kestrel \"\r\n"
                                                               "[video]\r\n"
                                                               "Height = 720\r\n"));
    // Section and key names ignore case. Height lies in the repeated section and therefore gives
    // the default 7. Quotes around a value are removed but the blanks inside them stay, whereas a
    // default loses its trailing blanks: "32  " comes back as 32. A default that is no string
    // turns into an empty string, and a missing file name or a key of the wrong type leads to the
    // default.
    Check({
        {"GetPrivateProfileInt(\"video\", \"WIDTH\", 7, \"config.ini\")", "1280"},
        {"GetPrivateProfileInt(\"Video\", \"Height\", 7, \"config.ini\")", "7"},
        {"GetPrivateProfileInt(\"Video\", \"Width\", 7, null)", "7"},
        {"GetPrivateProfileInt(null, \"Width\", 7, \"config.ini\")", "7"},
        {"GetPrivateProfileInt(\"Video\", \"Width\", 7, \"missing.ini\")", "7"},
        {"GetPrivateProfileString(\"VIDEO\", \"title\", \"d\", \"config.ini\")", "' Kestrel '"},
        {"GetPrivateProfileString(\"Video\", \"Depth\", \"32  \", \"config.ini\")", "'32'"},
        {"GetPrivateProfileString(\"Video\", \"Depth\", 32, \"config.ini\")", "''"},
        {"GetPrivateProfileString(\"Video\", 5, \"d\", \"config.ini\")", "'d'"},
        {"GetPrivateProfileString(\"Video\", \"Title\", 5, null)", "''"},
    });
}

TEST_F(Natives, ValuesClockAndUser) {
    // Numbers and strings report 0, and the reference held by the call itself is not counted, so a
    // fresh array gives 0 as well. Two locals on one array give 2, as do a local and a global
    // slot. The clock is read twice from left to right, so the difference can be zero or negative
    // but not positive.
    Check({
        {"GetRefCount(5)", "0"},
        {"GetRefCount(\"text\")", "0"},
        {"GetRefCount()", "0"},
        {"GetRefCount([])", "0"}, // held by nothing but the call
        {"(function() { local a = []; local b = a; return GetRefCount(a); })()", "2"},
        {"(function() { local t = {}; ::keep <- t; return GetRefCount(t); })()", "2"},
        {"typeof timeGetTime()", "'integer'"},
        {"timeGetTime() - timeGetTime() <= 0", "true"},
        {"GetUserName().len() > 0", "true"},
    });
}

TEST_F(Natives, ClipboardTextOnlyWithTheDesktopSession) {
    // Before the desktop session is started, the native must answer with an empty string and not
    // fail.
    Check({{"GetClipboardString()", "''"}});
    // SDL can only hold clipboard text once its video part is running, so the session has to be
    // started before the text is set.
    ASSERT_TRUE(port::os::Init());
    ASSERT_EQ(SDL_SetClipboardText("copied"), 0);
    Check({{"GetClipboardString()", "'copied'"}});
    // Ends the session again so that later tests start without one, as this test did.
    port::os::Shutdown();
}

TEST_F(Natives, ResourceDirectoriesNeedAPackageSet) {
    // The native answers null whether or not it did anything, so its effect has to be read from
    // the package set below.
    Check({{"RegisterResourceDirectory(\"data/tex\")", "null"}}); // no set: nothing
    Tools::PackageWriter w;
    ASSERT_TRUE(w.AddFile("data/x.bin", {1}));
    const auto& key = TestSupport::TestPackageKey();
    ASSERT_TRUE(w.Write(dir.File("r.pak"), key));
    VL4::PackageSet set;
    ASSERT_TRUE(set.Mount(dir.File("r.pak"), key.GetPublicKey()));
    set.SetCurrent();
    // Checked before the registration, so that the later true can only come from the script call.
    // The 14 is the length of the path data/tex/a.png.
    EXPECT_FALSE(set.IsInResourceDirectory("data/tex/a.png", 14));
    Check({{"RegisterResourceDirectory(\"data/tex\")", "null"},
           {"RegisterResourceDirectory(3)", "null"}});
    // The package holds nothing under data/tex, so the answer follows from the registered name and
    // not from existing entries. The call with the number 3 was ignored without an error.
    EXPECT_TRUE(set.IsInResourceDirectory("data/tex/a.png", 14));
}

TEST_F(Natives, ThreadsRunAsCoroutinesAndTheCallStackPrints) {
    // The value passed to `suspend` becomes the result of `call`, and the one passed to `wakeup`
    // becomes the result of `suspend` inside the thread. So 5 is logged first, `first` gets 7,
    // then "woken" is logged and `last` gets the return value. The last two threads pass a second
    // argument of the wrong type and a huge one; both must still give a thread.
    Run(R"(
        ::log <- [];
        ::co <- ::NewThread(function(n) {
            ::log.append(n);
            ::log.append(::suspend(7));
            return "done";
        }, 16);
        ::first <- ::co.call(5);
        ::last <- ::co.wakeup("woken");
        ::odd <- typeof ::NewThread(function() {}, "many");
        ::huge <- typeof ::NewThread(function() {}, 0x7fffffff);
    )",
        Root());
    Check({
        {"::log", "[5,'woken']"},
        {"::first", "7"},
        {"::last", "'done'"},
        {"::odd", "'thread'"},
        {"::huge", "'thread'"},
    });
    testing::internal::CaptureStdout();
    Run("::ShowCallStack();", Root());
    // Without the debug arrays there is no stack to show, and only the single rule is printed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "================\n");
    // The three arrays run in parallel, one element per stack entry. The name contains %d on
    // purpose: it must be printed as it is and not be used as a format string. This first call
    // prints outside the capture; the one below is compared.
    Run("::debug_call_stack_name <- [\"Go%d\"]; ::debug_call_stack_line <- [9];"
        "::debug_call_stack_file <- [\"x.nut\"]; ::ShowCallStack();",
        Root());
    testing::internal::CaptureStdout();
    Run("::ShowCallStack();", Root());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "================\nCallStack\nFunc=Go%d : Line=9 : File=x.nut\n================\n");
}

} // namespace
