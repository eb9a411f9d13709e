/*
 * Runs scripts from a package and from plain files through CompileScriptFile, then checks the
 * result, the slots they set, the stack height and what goes to stderr. The script fixture packs
 * good, damaged and failing scripts, mounts them and makes that set current, because the path is
 * all the loader is given to find a file by. The remaining tests cover a new VM, the reader that
 * feeds bytecode from memory, and the call stack text built from arrays in the root table.
 */
#include "engine/script/ScriptHost.h"
#include "platform/files/PackageSet.h"
#include "sqrat/Object.h"
#include "sqrat/Table.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tools/lib/PackageKeyPair.h"
#include "tools/lib/PackageWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Tarn::CompileScriptFile;
using TestSupport::TempDir;

std::vector<std::uint8_t> Bytes(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// Write callback for sq_writeclosure, which calls it once per chunk, so each chunk is appended to
// the vector behind `up`. It must return the full size, since the VM takes any other count as a
// failed write.
SQInteger Collect(SQUserPointer up, SQUserPointer data, SQInteger size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(up);
    auto* p = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), p, p + size);
    return size;
}

// The bytecode of a source text, as the VM writes it.
std::vector<std::uint8_t> Compiled(const std::string& source) {
    // A separate VM keeps the compile out of the fixture's stack and root table. The bytes are
    // copied into `out` as they are written, so they outlive the close.
    HSQUIRRELVM v = sq_open(256);
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(SQ_SUCCEEDED(
        sq_compilebuffer(v, source.c_str(), (SQInteger)source.size(), "fixture", SQFalse)));
    // Writes the closure that the compile left on top of the stack; the closure is never called.
    EXPECT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v, Collect, &out)));
    sq_close(v);
    return out;
}

// Sets this.who, adds to this.runs, and leaves a mark in the root table.
const char* const kScript = "this.who <- \"me\";\n"
                            "this.runs <- (\"runs\" in this ? this.runs : 0) + 1;\n"
                            "::mark <- this.who.len() * 21;\n";

// Each test gets its own VM and package, so slots set in the root table do not carry over from one
// test to the next.
class ScriptFiles : public ::testing::Test {
protected:
    void SetUp() override {
        vm = Tarn::CreateVM();
        ASSERT_NE(vm, nullptr);
        Tools::PackageWriter w;
        std::vector<std::uint8_t> bytecode = Compiled(kScript);
        // Half of valid bytecode starts like a compiled script and then ends early, while junk has
        // the same first two bytes with no closure after them. Both therefore reach the bytecode
        // loader and fail there.
        std::vector<std::uint8_t> cut(bytecode.begin(), bytecode.begin() + bytecode.size() / 2);
        std::vector<std::uint8_t> junk = {0xFA, 0xFA, 1, 2, 3, 4, 5};
        ASSERT_TRUE(w.AddFile("data/script/source.nut", Bytes(kScript)));
        ASSERT_TRUE(w.AddFile("data/script/compiled.nut", bytecode));
        ASSERT_TRUE(w.AddFile("data/script/cut.nut", cut));
        ASSERT_TRUE(w.AddFile("data/script/junk.nut", junk));
        ASSERT_TRUE(w.AddFile("data/script/tag_only.nut", {0xFA, 0xFA}));
        ASSERT_TRUE(w.AddFile("data/script/empty.nut", {}));
        ASSERT_TRUE(w.AddFile("data/script/syntax.nut", Bytes("this.a <- ;")));
        // The throw sits between two assignments, so a test can tell a script that ran partway
        // from one that never started.
        ASSERT_TRUE(w.AddFile("data/script/throws.nut",
                              Bytes("this.before <- 1; throw \"stop\"; this.after <- 1;")));
        const auto& key = TestSupport::TestPackageKey();
        // The order matters: the package is written before it is mounted, with the public half of
        // the same key, and the set becomes current last.
        ASSERT_TRUE(w.Write(dir.File("t.pak"), key));
        ASSERT_TRUE(set.Mount(dir.File("t.pak"), key.GetPublicKey()));
        set.SetCurrent();
    }
    void TearDown() override {
        // The current set is reached through static calls, so it would otherwise stay set after
        // this fixture is gone.
        VL4::PackageSet::ClearCurrent();
        // The table holds a reference into the VM and the member is destroyed only after TearDown,
        // so it has to let go before sq_close.
        env = Sqrat::Table();
        sq_close(vm);
    }
    // A root-table slot, or null.
    Sqrat::Object Root(const char* name) { return Sqrat::RootTable(vm).GetSlot(name); }

    // Declared before the set, so the folder is destroyed after the set that has a package from it
    // mounted.
    TempDir dir;
    VL4::PackageSet set;
    HSQUIRRELVM vm = nullptr;
    Sqrat::Table env;
};

TEST_F(ScriptFiles, SourceAndBytecodeRunWithTheGivenTableAsThis) {
    for (const char* path : {"data/script/source.nut", "data/script/compiled.nut"}) {
        // A new table for each path makes the run counter start from nothing again, so the first
        // run gives 1 for both files.
        env = Sqrat::Table(vm);
        SQInteger top = sq_gettop(vm);
        ASSERT_TRUE(CompileScriptFile(path, env)) << path;
        EXPECT_EQ(sq_gettop(vm), top) << path;
        EXPECT_EQ(env.GetSlot("who").Cast<std::string>(), "me") << path;
        EXPECT_EQ(env.GetSlot("runs").Cast<int>(), 1) << path;
        // The script stores the length of "me" times 21, so 2 * 21 = 42; the `::` prefix puts it
        // in the root table whatever `this` is.
        EXPECT_EQ(Root("mark").Cast<int>(), 42) << path;
        EXPECT_TRUE(Root("who").IsNull()) << path; // not run in the root table
        // A second run sees what the first left in its table.
        ASSERT_TRUE(CompileScriptFile(path, env)) << path;
        EXPECT_EQ(env.GetSlot("runs").Cast<int>(), 2) << path;
    }
}

TEST_F(ScriptFiles, NullEnvironmentRunsInTheRootTable) {
    for (const char* path : {"data/script/source.nut", "data/script/compiled.nut"}) {
        // An object reset to null stands for no environment.
        HSQOBJECT none;
        sq_resetobject(&none);
        ASSERT_TRUE(CompileScriptFile(vm, path, none)) << path;
        EXPECT_EQ(Root("who").Cast<std::string>(), "me") << path;
    }
    // Both files ran in the same root table, so the source file counted to 1 and the compiled one
    // to 2.
    EXPECT_EQ(Root("runs").Cast<int>(), 2);
}

TEST_F(ScriptFiles, EveryFailureGivesFalseWithTheStackAsItWas) {
    struct Case {
        const char* path;
        bool expected;
        const char* slot; // a slot the script sets before it stops, or null
    } cases[] = {
        {"data/script/missing.nut", false, nullptr}, {"data/script/syntax.nut", false, nullptr},
        {"data/script/throws.nut", false, "before"}, {"data/script/cut.nut", false, nullptr},
        {"data/script/junk.nut", false, nullptr},    {"data/script/tag_only.nut", false, nullptr},
        {"data/script/empty.nut", true, nullptr},    {"data/script/source.nut", true, "who"},
    };
    // With this one value below, each call must leave the height at 1, and the 7 read back at the
    // end shows that the slot itself was not replaced.
    sq_pushinteger(vm, 7); // something of the caller's on the stack
    for (const Case& c : cases) {
        env = Sqrat::Table(vm);
        // An empty file counts as a script that succeeds, unlike a file holding only the two tag
        // bytes.
        EXPECT_EQ(CompileScriptFile(c.path, env), c.expected) << c.path;
        EXPECT_EQ(sq_gettop(vm), 1) << c.path;
        // For throws.nut this shows that what ran before the error stays in the table; nothing is
        // rolled back.
        if (c.slot) {
            EXPECT_FALSE(env.GetSlot(c.slot).IsNull()) << c.path;
        }
        EXPECT_TRUE(env.GetSlot("after").IsNull()) << c.path;
    }
    SQInteger kept = 0;
    sq_getinteger(vm, 1, &kept);
    EXPECT_EQ(kept, 7);
    // The path is good and its package is current, so only the missing VM can make this fail.
    EXPECT_FALSE(CompileScriptFile("data/script/source.nut", Sqrat::Object())); // no VM at all
}

// A compiled script the loader refuses is said once, with the file and the loader's own reason,
// the one loadfile gives for the same bytes; a source file's syntax error is the compile-error
// handler's to say, and a file that may be missing stays quiet.
TEST_F(ScriptFiles, RefusedCompiledScriptsAreSaidWithTheLoadersReason) {
    // Compiled again from the same source, so its first half has to match the bytes packed as
    // cut.nut.
    const std::vector<std::uint8_t> bytecode = Compiled(kScript);
    const struct {
        const char* path;
        std::vector<std::uint8_t> bytes; // as packed in SetUp
    } cases[] = {
        {"data/script/cut.nut", {bytecode.begin(), bytecode.begin() + bytecode.size() / 2}},
        {"data/script/junk.nut", {0xFA, 0xFA, 1, 2, 3, 4, 5}},
        {"data/script/tag_only.nut", {0xFA, 0xFA}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The loader's own reason for these bytes, as loadfile raises it.
        Tarn::MemoryScriptState state{c.bytes.data(), std::uint32_t(c.bytes.size()),
                                      c.bytes.data()};
        ASSERT_TRUE(SQ_FAILED(sq_readclosure(vm, &Tarn::ReadMemoryScript, &state)));
        const SQChar* reason = nullptr;
        // Pushes the error onto the stack. The text belongs to the VM, so it is copied into a
        // std::string before the pop and the reset.
        sq_getlasterror(vm);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_getstring(vm, -1, &reason)));
        const std::string why = reason;
        sq_pop(vm, 1);
        sq_reseterror(vm);

        env = Sqrat::Table(vm);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(CompileScriptFile(c.path, env));
        // Comparing the whole output also proves that the message appears only once.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  std::string("kst: ") + c.path + ": the compiled script cannot be loaded: " + why +
                      "\n");
    }
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(CompileScriptFile("data/script/missing.nut", env));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(ScriptFiles, PlainFilesAreReadWhenNoPackageSetIsCurrent) {
    VL4::PackageSet::ClearCurrent();
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("plain.nut"), Compiled(kScript)));
    env = Sqrat::Table(vm);
    EXPECT_TRUE(CompileScriptFile(dir.File("plain.nut"), env));
    EXPECT_EQ(env.GetSlot("who").Cast<std::string>(), "me");
    EXPECT_FALSE(CompileScriptFile("data/script/source.nut", env)); // packaged only
}

TEST(CreateVM, HasTheLibrariesNoOutputAndAnEmptyStack) {
    HSQUIRRELVM vm = Tarn::CreateVM();
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(sq_gettop(vm), 0);
    // Without a print or error function, the print and error calls in the script below have
    // nowhere to go, and the script must still finish.
    EXPECT_EQ(sq_getprintfunc(vm), nullptr);
    EXPECT_EQ(sq_geterrorfunc(vm), nullptr);
    Sqrat::RootTable root(vm);
    for (const char* name :
         {"file", "dofile", "blob", "sqrt", "rand", "format", "regexp", "clock", "getenv"})
        EXPECT_FALSE(root.GetSlot(name).IsNull()) << name;
    // Deep recursion fits the reserved stack.
    const char* deep = "function d(n) { return n == 0 ? 0 : 1 + d(n - 1); } ::depth <- d(3000);"
                       "print(\"nowhere\"); error(\"nowhere\");";
    ASSERT_TRUE(
        SQ_SUCCEEDED(sq_compilebuffer(vm, deep, (SQInteger)std::strlen(deep), "d", SQTrue)));
    sq_pushroottable(vm);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue)));
    sq_pop(vm, 1);
    // Each level adds 1 on the way back, so 3000 is reached only if every nested call returned.
    EXPECT_EQ(root.GetSlot("depth").Cast<int>(), 3000);
    // The root table wrapper would otherwise be destroyed at the end of the scope, after its VM is
    // closed.
    root.Release();
    sq_close(vm);
}

TEST(ReadMemoryScript, CopiesWhatIsLeftAndThenNothing) {
    const std::uint8_t data[5] = {1, 2, 3, 4, 5};
    Tarn::MemoryScriptState s{data, 5, data};
    std::uint8_t out[8] = {};
    EXPECT_EQ(Tarn::ReadMemoryScript(&s, out, 3), 3);
    // Only five bytes of `out` are left from here, so the request for 8 must be cut to the 2 bytes
    // remaining in the source.
    EXPECT_EQ(Tarn::ReadMemoryScript(&s, out + 3, 8), 2);
    EXPECT_EQ(Tarn::ReadMemoryScript(&s, out, 8), 0);
    // A negative size must copy nothing; the memcmp that follows also shows that neither of these
    // last calls touched the buffer.
    EXPECT_EQ(Tarn::ReadMemoryScript(&s, out, -1), 0);
    EXPECT_EQ(std::memcmp(out, data, 5), 0);
    EXPECT_EQ(s.position, data + 5);
}

class CallStackText : public ::testing::Test {
protected:
    void SetUp() override { vm = Tarn::CreateVM(); }
    void TearDown() override { sq_close(vm); }
    void Run(const std::string& source) {
        ASSERT_TRUE(SQ_SUCCEEDED(
            sq_compilebuffer(vm, source.c_str(), (SQInteger)source.size(), "s", SQTrue)));
        sq_pushroottable(vm);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue)));
        sq_pop(vm, 1);
    }
    // The text starts with a marker to show that FormatCallStack appends to the string and keeps
    // what was there.
    std::string Text() {
        std::string t = "before|";
        SQInteger top = sq_gettop(vm);
        Tarn::FormatCallStack(vm, t);
        EXPECT_EQ(sq_gettop(vm), top);
        return t;
    }
    HSQUIRRELVM vm = nullptr;
};

TEST_F(CallStackText, FormatsWhatTheScriptsRecorded) {
    const std::string rule = "================\n";
    // The cases share one VM and build on each other: the last one deletes the line array that an
    // earlier case made, so their order matters. A missing, non-array or empty name list gives a
    // single rule, while a filled one gives the heading and a closing rule even if no entry can be
    // read. The percent signs must come out unchanged.
    struct Case {
        const char* setup;
        std::string expected;
    } cases[] = {
        {"", "before|" + rule},
        {"::debug_call_stack_name <- \"not an array\";", "before|" + rule},
        {"::debug_call_stack_name <- [];", "before|" + rule},
        {"::debug_call_stack_name <- [\"Main\", null, \"100%s%d\"];"
         "::debug_call_stack_line <- [12, 3, 7];"
         "::debug_call_stack_file <- [\"boot.nut\", \"a.nut\", \"b%n.nut\"];",
         "before|" + rule + "CallStack\nFunc=Main : Line=12 : File=boot.nut\n" +
             "Func=null : Line=3 : File=a.nut\nFunc=100%s%d : Line=7 : File=b%n.nut\n" + rule},
        // An entry whose line or file cannot be read is left out.
        {"::debug_call_stack_name <- [\"A\", \"B\", \"C\"];"
         "::debug_call_stack_line <- [1, 2];"
         "::debug_call_stack_file <- [\"a\", \"b\", \"c\"];",
         "before|" + rule + "CallStack\nFunc=A : Line=1 : File=a\nFunc=B : Line=2 : File=b\n" +
             rule},
        {"::debug_call_stack_name <- [\"A\"]; delete ::debug_call_stack_line;",
         "before|" + rule + "CallStack\n" + rule},
    };
    for (const Case& c : cases) {
        Run(c.setup);
        EXPECT_EQ(Text(), c.expected) << c.setup;
    }
}

TEST_F(CallStackText, LongNamesAreCutToOnePieceBuffer) {
    Run("local s = \"\"; for (local i = 0; i < 9000; ++i) s += \"x\";"
        "::debug_call_stack_name <- [s];"
        "::debug_call_stack_line <- [1]; ::debug_call_stack_file <- [\"f\"];");
    std::string t = Text();
    std::size_t func = t.find("Func=");
    ASSERT_NE(func, std::string::npos);
    std::size_t line = t.find(": Line=1 ");
    ASSERT_NE(line, std::string::npos);
    // The count includes the five characters of "Func=", so at most 8186 of the 9000 x's remain.
    // The line number still follows, so the cut shortens the name piece and not the rest of the
    // entry.
    EXPECT_EQ(line - func, 8191u);
}

} // namespace
