// Document scripts: their record, binding into an environment, entry points fetched by
// generation, CompileFile, and failures that are reported instead of raised.
#include "mise/model/Script.h"
#include "mise/binder/LocalScript.h"
#include "mise/binder/TableEx.h"
#include "platform/files/FailureReport.h"
#include "tests/mise/model/ModelFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

using ModelTest::Bytes;
using ModelTest::Saved;
using TestSupport::MemoryFileIO;

// Follows scripts from their source or bytecode through saving, loading and copying to binding
// into an environment table and calls of Init, Update, OnCreate and Draw. Binding runs the top
// level on that table and later calls work on the same one, so tests read what a script did from
// the table's slots. Failures show up as result codes, as lines on stderr or, for a throw at the
// top level, as an exception. Errors inside entry points are reported with the script's label and
// a line number, and repeats are held back until the environment is bound again.
class ScriptTest : public ModelTest::VMTest {
protected:
    // Each test reads the lines its scripts' failures write, whatever the tests before wrote.
    ScriptTest() { VL4::RestartReportLimits(); }
    // A script holding the text as its source.
    static Mise::Script Source(const std::string& text) {
        Mise::Script script;
        script.SetSource(text.data(), int(text.size()));
        return script;
    }
    // How often the environment's function counter named name was counted up.
    int Count(const Sqrat::Object& env, const char* name) {
        // An absent slot reads as 0, so a function that never ran and a counter at zero look the
        // same here. Tests that must tell them apart ask HasKey.
        Sqrat::Object v = env.GetSlot(name);
        return v.IsNull() ? 0 : v.Cast<int>();
    }
    std::string WriteFile(const std::string& name, const std::string& text) {
        std::string path = dir.File(name);
        // Binary mode keeps bytecode and line ends byte for byte. The temporary stream closes at
        // the end of this statement, so the file is complete before its path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        return WriteFile(name, std::string(bytes.begin(), bytes.end()));
    }

    // Script files a document names are read inside the game folder only.
    TestSupport::GameFolder dir;
};

// Each function adds one to its own slot in this, creating the slot on the first call. The "in"
// check is needed because reading an absent slot is an error in Squirrel. Two calls of Update, for
// example, leave updates at 2.
constexpr const char* Counting = R"(
    function Init() { inits <- ("inits" in this ? inits : 0) + 1; }
    function Update() { updates <- ("updates" in this ? updates : 0) + 1; }
    function OnCreate() { creates <- ("creates" in this ? creates : 0) + 1; }
    function Draw() { draws <- ("draws" in this ? draws : 0) + 1; }
)";

TEST_F(ScriptTest, FreshScriptHoldsOneZeroByte) {
    Mise::Script script;
    EXPECT_EQ(script.GetLength(), 1);
    EXPECT_EQ(script.GetCode(), std::vector<std::uint8_t>{0});
    EXPECT_FALSE(script.compiled);
    std::string text = "x";
    // The single stored byte is the terminating zero. It counts in GetLength but not in the text,
    // so the old "x" is replaced by an empty string.
    EXPECT_EQ(script.GetSource(text), 0);
    EXPECT_EQ(text, "");
}

TEST_F(ScriptTest, RecordIsValuesThenLengthAndCode) {
    Mise::Script script = Source("a<-1;");
    script.filePath = "f.nut";
    // The code length includes the terminating zero that SetSource adds: five characters of text
    // give 6. The raw bytes are passed with an explicit size because a plain C string would end
    // before that zero.
    const auto expected = Bytes()
                              .U8(1)
                              .U32(2)
                              .Entry("compiled", 2)
                              .Entry("filePath", 3)
                              .U8(0)
                              .Str("f.nut")
                              .U32(6)
                              .Raw(std::string("a<-1;\0", 6))
                              .Get();
    EXPECT_EQ(Saved(script), expected);
}

TEST_F(ScriptTest, RecordsRoundTrip) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> code;
        bool compiled;
        const char* filePath;
    };
    const Case cases[] = {
        {"source", {'x', '<', '-', '1', 0}, false, ""},
        {"bytecode", Bytecode("return 5;"), true, ""},
        {"file", {0}, false, "data\\script\\a.nut"},
        {"zeros inside", {'a', 0, 'b', 0}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mise::Script script;
        // SetBytecode takes the bytes as they are, while SetSource appends a zero. The source
        // branch therefore leaves out the last byte: for 'a', 0, 'b', 0 it passes three bytes and
        // four are stored.
        if (c.compiled)
            script.SetBytecode(c.code);
        else
            script.SetSource(c.code.data(), int(c.code.size()) - 1);
        // Set after the code, since SetSource clears filePath.
        script.filePath = c.filePath;
        const auto bytes = Saved(script);
        MemoryFileIO io(bytes);
        Mise::Script back;
        ASSERT_TRUE(back.Load(&io, 1));
        EXPECT_EQ(io.Position(), bytes.size());
        EXPECT_EQ(back.GetCode(), c.code);
        EXPECT_EQ(back.compiled, c.compiled);
        EXPECT_EQ(back.filePath, c.filePath);
        // Loading counts as the unchanged state, although setting a source marks the script as
        // changed.
        EXPECT_FALSE(back.IsChanged());
        EXPECT_EQ(Saved(back), bytes);
    }
}

// A stored length of 0 loads as a script without code: its source reads as the empty text, its
// data as no bytes, and it saves back as it was stored.
TEST_F(ScriptTest, StoredLengthZeroIsAnEmptyScript) {
    Mise::Script script;
    auto bytes = Saved(script);
    // A fresh script's record ends in a four-byte length and one zero byte of code. Cutting these
    // five bytes leaves the values, to which a length of 0 is then added.
    bytes.resize(bytes.size() - 5);
    const std::vector<std::uint8_t> stored = Bytes().Append(bytes).U32(0).Get();
    MemoryFileIO io(stored);
    // Loading into a script that already has code shows that a stored length of 0 clears the old
    // text instead of keeping it.
    Mise::Script back = Source("old");
    ASSERT_TRUE(back.Load(&io, 1));
    EXPECT_EQ(back.GetLength(), 0);
    std::string text = "old";
    EXPECT_EQ(back.GetSource(text), 0);
    EXPECT_EQ(text, "");
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(back.GetData(buffer, 0), 0);
    EXPECT_EQ(back.GetData(buffer, int(sizeof buffer)), 0);
    EXPECT_EQ(buffer[0], 'x') << "no byte to copy";
    EXPECT_EQ(Saved(back), stored);
    Sqrat::Table env = NewTable();
    EXPECT_EQ(back.Bind(env), 0);
    EXPECT_EQ(back.CallInit(), 0);
}

TEST_F(ScriptTest, DamagedRecordsFail) {
    Mise::Script script = Source("a <- 1;");
    const auto whole = Saved(script);
    // Tries each proper prefix of the record, from no bytes at all to one byte short, so that a
    // cut inside any field makes Load fail.
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        MemoryFileIO io(std::vector<std::uint8_t>(whole.begin(), whole.begin() + long(cut)));
        Mise::Script back;
        EXPECT_FALSE(back.Load(&io, 1)) << cut;
    }
    // A length far beyond the stream is refused before anything that size is made.
    auto head = whole;
    // The source has seven characters and a zero, so the code takes 8 bytes and its length 4.
    // Dropping these 12 leaves the values, and the new length claims over four billion bytes where
    // three follow.
    head.resize(head.size() - 12);
    MemoryFileIO huge(Bytes().Append(head).U32(0xFFFFFFF0u).Raw("abc").Get());
    Mise::Script back;
    EXPECT_FALSE(back.Load(&huge, 1));
    MemoryFileIO io(whole);
    EXPECT_FALSE(back.Load(&io, 2));
    // The unsupported version is refused before a byte is read, so the stream stays at its start.
    EXPECT_EQ(io.Position(), 0u);
}

TEST_F(ScriptTest, SourceAndDataAccess) {
    Mise::Script script;
    script.filePath = "x.nut";
    script.compiled = true;
    // A new source clears the file path, which would otherwise win over the stored text at
    // binding, but leaves the compiled flag alone. With the flag still set, GetSource fails and
    // hands out a fixed text until the flag is cleared.
    EXPECT_EQ(script.SetSource("abc", 3), 0);
    EXPECT_EQ(script.GetLength(), 4);
    EXPECT_EQ(script.filePath, "");
    EXPECT_TRUE(script.compiled);
    EXPECT_TRUE(script.IsChanged());
    std::string text;
    EXPECT_EQ(script.GetSource(text), port::d3d9::E_FAIL);
    EXPECT_EQ(text, Mise::Script::CompiledText);
    script.compiled = false;
    EXPECT_EQ(script.GetSource(text), 0);
    EXPECT_EQ(text, "abc");

    struct Case {
        bool buffer;
        int capacity;
        Mise::HRESULT result;
    };
    // The capacity must cover the whole stored code with its zero. For "abc" that is 4 bytes, so 4
    // and 10 succeed and 3 fails, although the letters alone would fit.
    const Case cases[] = {{true, 4, 0},
                          {true, 10, 0},
                          {true, 3, port::d3d9::E_FAIL},
                          {false, 10, port::d3d9::E_FAIL},
                          {true, -1, port::d3d9::E_FAIL}};
    for (const Case& c : cases) {
        char out[10] = "zzzzzzzzz";
        EXPECT_EQ(script.GetData(c.buffer ? out : nullptr, c.capacity), c.result) << c.capacity;
        if (c.result == 0) {
            EXPECT_EQ(std::string(out, 4), std::string("abc\0", 4));
        }
    }
}

TEST_F(ScriptTest, BindDefinesTheEnvironmentAndRunsTheTopLevel) {
    // The top level already uses the blend constants, so Bind has to define them before it runs
    // the script. BLEND_INVERT is 5 and BLEND_ADD is 2, which gives 5 * 10 + 2 = 52.
    Mise::Script script = Source("top <- BLEND_INVERT * 10 + BLEND_ADD;");
    Sqrat::Table env = NewTable();
    ASSERT_EQ(script.Bind(env), 0);
    EXPECT_TRUE(script.IsBound());
    EXPECT_EQ(Count(env, "top"), 52);
    const std::pair<const char*, int> constants[] = {{"BLEND_NORMAL", 0}, {"BLEND_ALPHA", 1},
                                                     {"BLEND_ADD", 2},    {"BLEND_SUB", 3},
                                                     {"BLEND_MULTI", 4},  {"BLEND_INVERT", 5}};
    for (const auto& [name, value] : constants)
        EXPECT_EQ(Count(env, name), value) << name;
    EXPECT_EQ(env.GetSlot("CompileFile").GetType(), OT_NATIVECLOSURE);
    // Nothing of the binding shows in the root table.
    EXPECT_FALSE(Sqrat::RootTable(vm).HasKey("top"));
}

TEST_F(ScriptTest, BindFailures) {
    Mise::Script script = Source("a <- 1;");
    EXPECT_EQ(script.Bind(Sqrat::Object()), port::d3d9::E_FAIL);

    Mise::Script broken = Source("function (");
    Sqrat::Table env = NewTable();
    // A compile error comes back as a result code and leaves the script unbound, so a later call
    // of an entry point also fails.
    EXPECT_EQ(broken.Bind(env), port::d3d9::E_FAIL);
    EXPECT_FALSE(broken.IsBound());
    EXPECT_EQ(broken.CallUpdate(), port::d3d9::E_FAIL);

    Mise::Script missing;
    missing.filePath = dir.File("absent.nut");
    EXPECT_EQ(missing.Bind(env), port::d3d9::E_FAIL);

    Mise::Script throwing = Source("throw \"top\";");
    // A throw at the top level leaves Bind as an exception, unlike a throw inside an entry point,
    // which is reported and answered with 0. Callers of Bind must be ready for both the code and
    // the exception.
    EXPECT_THROW(throwing.Bind(env), Sqrat::Exception);
    EXPECT_FALSE(throwing.IsBound());

    // Bytecode the VM refuses runs nothing, and the script is bound all the same.
    Mise::Script garbage;
    garbage.SetBytecode({0xFA, 0xFA, 1, 2, 3});
    EXPECT_EQ(garbage.Bind(env), 0);
    EXPECT_EQ(garbage.CallInit(), 0);
    EXPECT_EQ(sq_gettop(vm), 0);
}

TEST_F(ScriptTest, EntryPointsAreCalledWithTheEnvironmentAsThis) {
    Mise::Script script = Source(Counting);
    Sqrat::Table env = NewTable();
    ASSERT_EQ(script.Bind(env), 0);
    EXPECT_EQ(script.CallInit(), 0);
    EXPECT_EQ(script.CallUpdate(), 0);
    EXPECT_EQ(script.CallUpdate(), 0);
    EXPECT_EQ(script.CallOnCreate(), 0);
    EXPECT_EQ(script.CallDraw(), 0);
    EXPECT_EQ(Count(env, "inits"), 1);
    EXPECT_EQ(Count(env, "updates"), 2);
    EXPECT_EQ(Count(env, "creates"), 1);
    EXPECT_EQ(Count(env, "draws"), 1);
    script.Unbind();
    EXPECT_FALSE(script.IsBound());
    // After Unbind the calls answer E_FAIL and not 0, which is kept for bound scripts. The
    // environment itself lives on with its functions, and the unchanged counter shows that none
    // was run.
    for (auto call : {&Mise::Script::CallInit, &Mise::Script::CallUpdate,
                      &Mise::Script::CallOnCreate, &Mise::Script::CallDraw})
        EXPECT_EQ((script.*call)(), port::d3d9::E_FAIL);
    EXPECT_EQ(Count(env, "updates"), 2);
}

TEST_F(ScriptTest, MissingEntryPointsAnswerZeroAndCallNothing) {
    Mise::Script script = Source("function Update() { updates <- 1; }");
    Sqrat::Table env = NewTable();
    ASSERT_EQ(script.Bind(env), 0);
    ::testing::internal::CaptureStderr();
    // A bound script without the function answers 0 and writes nothing, so callers may call all
    // entry points without asking first which ones a script defines.
    EXPECT_EQ(script.CallDraw(), 0);
    EXPECT_EQ(script.CallInit(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Count(env, "updates"), 0);
}

TEST_F(ScriptTest, EntryPointsAreFoundAlongTheDelegates) {
    Sqrat::Table outer = NewTable();
    // The temporary script is gone after this statement. Its functions stay in the outer table,
    // which is all the inner script needs to find them.
    ASSERT_EQ(Mise::Script(Source(Counting)).Bind(outer), 0);
    Mise::SqratEx::TableEx inner(NewTable());
    ASSERT_TRUE(inner.SetDelegate(outer));
    Mise::Script script = Source("own <- 1;");
    ASSERT_EQ(script.Bind(inner), 0);
    EXPECT_EQ(script.CallUpdate(), 0);
    // Called with the inner table as `this`: the counter lands there.
    EXPECT_EQ(Count(inner, "updates"), 1);
    EXPECT_FALSE(outer.HasKey("updates"));
}

TEST_F(ScriptTest, EachBindingRaisesTheGeneration) {
    Sqrat::Table env = NewTable();
    // An environment never bound has generation -1, so the first binding brings it to 0.
    EXPECT_EQ(Mise::Script::Generation(env), -1);
    Mise::Script first = Source("function Update() { who <- 1; }");
    Mise::Script second = Source("function Update() { who <- 2; }");
    ASSERT_EQ(first.Bind(env), 0);
    EXPECT_EQ(Mise::Script::Generation(env), 0);
    ASSERT_EQ(first.CallUpdate(), 0);
    EXPECT_EQ(Count(env, "who"), 1);
    ASSERT_EQ(second.Bind(env), 0);
    EXPECT_EQ(Mise::Script::Generation(env), 1);
    ASSERT_EQ(first.Bind(env), 0);
    EXPECT_EQ(Mise::Script::Generation(env), 2);
    // The second binding replaced Update, and the third put the first one back: each script
    // fetches what the environment holds now.
    ASSERT_EQ(second.CallUpdate(), 0);
    // The slot holds 1 although the second script made the call. Entry points come from the shared
    // table, where the third binding had put the first script's Update back.
    EXPECT_EQ(Count(env, "who"), 1);
    Sqrat::Table other = NewTable();
    ASSERT_EQ(second.Bind(other), 0);
    // The generation belongs to the environment and not to the script. A second table starts at 0
    // while the first stays at 2.
    EXPECT_EQ(Mise::Script::Generation(other), 0);
    EXPECT_EQ(Mise::Script::Generation(env), 2);
}

TEST_F(ScriptTest, UpdateDefinedLaterByCompileFileIsCalledNext) {
    const std::string path = WriteFile("later.nut", "function Update() { updates <- 10; }");
    Mise::Script script =
        Source("function Init() { loaded <- CompileFile(\"" + path + "\", this); }");
    Sqrat::Table env = NewTable();
    ASSERT_EQ(script.Bind(env), 0);
    // This call finds no Update. That result must not be kept for good: CompileFile raises the
    // generation from 0 to 1, which makes the next call look again and find the new function.
    ASSERT_EQ(script.CallUpdate(), 0);
    EXPECT_EQ(Count(env, "updates"), 0);
    ASSERT_EQ(script.CallInit(), 0);
    EXPECT_TRUE(env.GetSlot("loaded").Cast<bool>());
    EXPECT_EQ(Mise::Script::Generation(env), 1);
    ASSERT_EQ(script.CallUpdate(), 0);
    EXPECT_EQ(Count(env, "updates"), 10);
}

TEST_F(ScriptTest, InitWithParametersIsNeverRunAndIsReportedOnce) {
    Mise::Script script = Source("function Init(a) { inits <- 1; }");
    script.SetLabel("Layer_7");
    Sqrat::Table env = NewTable();
    ASSERT_EQ(script.Bind(env), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(script.CallInit(), 0);
    // The second call fails in the same way within the same generation and adds no line.
    EXPECT_EQ(script.CallInit(), 0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(env.HasKey("inits"));
    // No line of the script ran: the line names the script and the entry point, once.
    EXPECT_EQ(log, "kst: Layer_7: Init: wrong number of parameters\n");
}

// Recursion without end (in Init) overflows the stack, and is reported as any other error is.
TEST_F(ScriptTest, EntryPointErrorsAreReportedWithPlaceAndAnswerZero) {
    Mise::Script script = Source("function Update() {\n  local a = 1;\n  a.missing();\n}\n"
                                 "function Draw() { throw \"drawn badly\"; }\n"
                                 "function Down(n) { return Down(n + 1) + 1; }\n"
                                 "function Init() { Down(0); }\n");
    script.SetLabel("title");
    Sqrat::Table env = NewTable();
    ASSERT_EQ(script.Bind(env), 0);
    const SQInteger top = sq_gettop(vm);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(script.CallUpdate(), 0);
    EXPECT_EQ(script.CallUpdate(), 0);
    EXPECT_EQ(script.CallDraw(), 0);
    EXPECT_EQ(script.CallInit(), 0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Failed calls must clean up after themselves. Values left on the stack would pile up, as
    // entry points are called again and again.
    EXPECT_EQ(sq_gettop(vm), top);
    EXPECT_NE(log.find("kst: title:3: "), std::string::npos) << log;
    EXPECT_NE(log.find("kst: title:5: drawn badly\n"), std::string::npos) << log;
    EXPECT_NE(log.find("kst: title:6: stack overflow\n"), std::string::npos) << log;
    // Four failing calls give three lines, because the second Update repeats the error of the
    // first.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
    // A new generation reports again.
    ASSERT_EQ(script.Bind(env), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(script.CallUpdate(), 0);
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the log begins with the given text.
    EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("kst: title:3: ", 0), 0u);
}

TEST_F(ScriptTest, AnErrorHandledInsideTheEntryPointIsNotTheOneReported) {
    Mise::Script script = Source("function Update() {\n"
                                 "  Try(function() { throw \"inner\"; });\n"
                                 "  throw \"outer\";\n"
                                 "}\n");
    script.SetLabel("menu");
    Sqrat::Table env = NewTable();
    // Try runs the given function and swallows its error, so "inner" is raised and handled before
    // "outer" is thrown. The unary plus turns the lambda into a plain function pointer.
    env.Func(
        "Try", +[](Sqrat::Function f) {
            try {
                f.Execute();
            } catch (const Sqrat::Exception&) {
            }
        });
    ASSERT_EQ(script.Bind(env), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(script.CallUpdate(), 0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "kst: menu:3: outer\n");
}

TEST_F(ScriptTest, AnEntryPointMayUnbindItsOwnScript) {
    auto script = std::make_unique<Mise::Script>(Source("function Update() { Drop(); }\n"
                                                        "function Draw() { Drop(); throw 1; }"));
    // Drop has to be a plain function pointer, so its lambda cannot capture and reaches the script
    // through these statics.
    static Mise::Script* current = nullptr;
    static std::unique_ptr<Mise::Script>* owner = nullptr;
    current = script.get();
    owner = &script;
    Sqrat::Table env = NewTable();
    env.Func(
        "Drop", +[]() { owner->reset(); });
    ASSERT_EQ(current->Bind(env), 0);
    // Drop destroys the script while this call is still running inside it, so the call must not
    // touch its members afterwards. Once it returns, current dangles, and the test looks at the
    // owning pointer only.
    EXPECT_EQ(current->CallUpdate(), 0);
    EXPECT_EQ(script, nullptr);
    script = std::make_unique<Mise::Script>(Source("function Draw() { Drop(); throw 1; }"));
    current = script.get();
    ASSERT_EQ(current->Bind(env), 0);
    ::testing::internal::CaptureStderr();
    // The error is thrown after the script is destroyed and is still reported, so the name in the
    // line has to outlive the script.
    EXPECT_EQ(current->CallDraw(), 0);
    // A script with no name of its own goes by "script".
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "kst: script:1: 1\n");
    EXPECT_EQ(script, nullptr);
}

TEST_F(ScriptTest, CompiledScriptSurvivesSaveLoadCopyAndRuns) {
    Mise::Script original;
    original.SetBytecode(Bytecode(Counting));
    const auto saved = Saved(original);
    MemoryFileIO io(saved);
    Mise::Script loaded;
    ASSERT_TRUE(loaded.Load(&io, 1));
    EXPECT_TRUE(loaded.compiled);
    EXPECT_EQ(loaded.GetCode(), original.GetCode());

    Mise::Script staged(loaded);
    Mise::Script assigned;
    assigned = loaded;
    for (Mise::Script* copy : {&staged, &assigned}) {
        EXPECT_TRUE(copy->compiled);
        EXPECT_EQ(copy->GetCode(), original.GetCode());
        EXPECT_EQ(Saved(*copy), saved);
        // A new table for each copy lets its counters start from nothing, so the second copy must
        // also reach exactly 1.
        Sqrat::Table env = NewTable();
        ASSERT_EQ(copy->Bind(env), 0);
        EXPECT_EQ(copy->CallInit(), 0);
        EXPECT_EQ(copy->CallUpdate(), 0);
        EXPECT_EQ(Count(env, "inits"), 1);
        EXPECT_EQ(Count(env, "updates"), 1);
    }
}

TEST_F(ScriptTest, CopiesAreUnbound) {
    Mise::Script script = Source(Counting);
    Sqrat::Table env = NewTable();
    ASSERT_EQ(script.Bind(env), 0);
    Mise::Script copy(script);
    EXPECT_FALSE(copy.IsBound());
    EXPECT_EQ(copy.CallInit(), port::d3d9::E_FAIL);
    // The target starts with other code, so the last check shows that assignment replaces the code
    // even though the binding is not taken over.
    Mise::Script assigned = Source("other");
    assigned = script;
    EXPECT_FALSE(assigned.IsBound());
    EXPECT_EQ(assigned.GetCode(), script.GetCode());
}

TEST_F(ScriptTest, SourceThatIsBytecodeRunsAsBytecode) {
    Mise::Script script;
    const auto code = Bytecode("ran <- 3;");
    // The bytes are stored as source, with a zero added and the compiled flag off. Bind still runs
    // them, so it goes by what the bytes are and not by the flag.
    script.SetSource(code.data(), int(code.size()));
    ASSERT_FALSE(script.compiled);
    Sqrat::Table env = NewTable();
    ASSERT_EQ(script.Bind(env), 0);
    EXPECT_EQ(Count(env, "ran"), 3);
}

TEST_F(ScriptTest, FilePathRunsTheFileInsteadOfTheStoredCode) {
    const std::string path = WriteFile("file.nut", "fromFile <- 1;");
    Mise::Script script = Source("fromData <- 1;");
    script.filePath = path;
    Sqrat::Table env = NewTable();
    ASSERT_EQ(script.Bind(env), 0);
    EXPECT_TRUE(env.HasKey("fromFile"));
    EXPECT_FALSE(env.HasKey("fromData"));
    // The file's compile and the binding each count.
    EXPECT_EQ(Mise::Script::Generation(env), 1);
}

TEST_F(ScriptTest, FilePathIsFoundInTheGameFolderAsEveryStoredPath) {
    // The relative path here and dir.File below name the same place, because the fixture's game
    // folder is the current directory.
    std::filesystem::create_directories("data/script");
    WriteFile("data/script/s.nut", "fromData <- 1;");
    TestSupport::TempDir outside;
    // This file exists and would define fromOutside, so the failing cases below show a path being
    // refused and not a file that could not be found.
    std::ofstream(outside.File("s.nut")) << "fromOutside <- 1;";
    struct Case {
        std::string filePath;
        bool runs;
    } const cases[] = {
        {"data/script/s.nut", true},
        {"C:\\maker\\game\\data\\script\\s.nut", true},
        {dir.File("data/script/s.nut"), true},
        {outside.File("s.nut"), false},
        {"../" + std::filesystem::path(outside.Path()).filename().string() + "/s.nut", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filePath);
        Mise::Script script;
        script.filePath = c.filePath;
        Sqrat::Table env = NewTable();
        EXPECT_EQ(script.Bind(env), c.runs ? 0 : port::d3d9::E_FAIL);
        EXPECT_EQ(env.HasKey("fromData"), c.runs);
        EXPECT_FALSE(env.HasKey("fromOutside"));
    }
}

TEST_F(ScriptTest, CompileFileCases) {
    struct Case {
        const char* what;
        std::string path;
        bool result;
        const char* defined;
    };
    const std::string source = WriteFile("src.nut", "src <- 1;");
    const std::string compiled = WriteFile("bin.cnut", Bytecode("bin <- 1;"));
    const std::string failing = WriteFile("fail.cnut", Bytecode("bin2 <- 1; throw 2;"));
    const std::string broken = WriteFile("broken.nut", "function (");
    const std::string throwing = WriteFile("throw.nut", "thrown <- 1; throw 3;");
    const std::string empty = WriteFile("empty.nut", "");
    const Case cases[] = {
        {"source", source, true, "src"},
        {"bytecode", compiled, true, "bin"},
        {"bytecode whose run fails", failing, true, "bin2"},
        {"compile error", broken, false, nullptr},
        {"run error", throwing, false, "thrown"},
        {"empty file", empty, true, nullptr},
        {"missing file", dir.File("none.nut"), false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sqrat::Table env = NewTable();
        EXPECT_EQ(Mise::CompileFile(c.path.c_str(), env), c.result);
        // Success raises the generation of the new table from -1 to 0, and failure leaves it at
        // -1. Bytecode that loads counts as success even if its run throws, while source that
        // throws counts as failure. In both cases the slots set before the throw remain.
        EXPECT_EQ(Mise::Script::Generation(env), c.result ? 0 : -1);
        if (c.defined) {
            EXPECT_TRUE(env.HasKey(c.defined));
        }
        EXPECT_EQ(sq_gettop(vm), 0);
    }
    EXPECT_FALSE(Mise::CompileFile(nullptr, NewTable()));
    EXPECT_FALSE(Mise::CompileFile(source.c_str(), Sqrat::Object()));
}

TEST_F(ScriptTest, CompileFileFromScriptsChecksItsArguments) {
    const std::string path = WriteFile("arg.nut", "arg <- 1;");
    // An empty source is enough here, since Bind itself puts CompileFile into the environment.
    Mise::Script script = Source("");
    Sqrat::Table env = NewTable();
    ASSERT_EQ(script.Bind(env), 0);
    Sqrat::RootTable(vm).Bind("env", env);
    Sqrat::RootTable(vm).SetValue("path", path);
    // Arguments of the wrong type answer false without raising an error, so all three statements
    // run. Leaving out the environment, as in the last check, is a script error instead.
    ASSERT_EQ(Run("::a <- env.CompileFile(123, env); ::b <- env.CompileFile(path, 5);"
                  "::c <- env.CompileFile(path, env);"),
              "");
    EXPECT_FALSE(Global<bool>("a"));
    EXPECT_FALSE(Global<bool>("b"));
    EXPECT_TRUE(Global<bool>("c"));
    EXPECT_TRUE(env.HasKey("arg"));
    EXPECT_NE(Run("env.CompileFile(path);"), "");
}

TEST_F(ScriptTest, LocalScriptLoadsRunsAndKeepsTheStack) {
    Mise::SqratEx::LocalScript script(vm);
    const std::uint8_t junk[] = {0xFA, 0xFA, 0, 0, 0, 0};
    // A refused load leaves the object null, and running it then does nothing, as the Run call
    // below shows.
    EXPECT_EQ(script.LoadBytecode(junk, sizeof junk), -1);
    EXPECT_TRUE(script.IsNull());
    EXPECT_EQ(script.LoadBytecode(nullptr, 4), -1);
    script.Run(NewTable());
    const auto code = Bytecode("where <- 1;");
    ASSERT_EQ(script.LoadBytecode(code.data(), code.size()), 0);
    Sqrat::Table env = NewTable();
    script.Run(env);
    EXPECT_TRUE(env.HasKey("where"));
    // With a null environment the code runs on the root table, where the slot then appears.
    script.Run(Sqrat::Object());
    EXPECT_TRUE(Sqrat::RootTable(vm).HasKey("where"));
    script.CompileString("throw \"no\";", "thrower");
    EXPECT_THROW(script.Run(env), Sqrat::Exception);
    EXPECT_THROW(script.CompileString("function (", "broken"), Sqrat::Exception);
    // The stack must be back to empty even after the compile error and the throw above.
    EXPECT_EQ(sq_gettop(vm), 0);
    EXPECT_TRUE(Mise::SqratEx::IsBytecode(code.data(), code.size()));
    EXPECT_FALSE(Mise::SqratEx::IsBytecode(code.data(), 1));
}

TEST_F(ScriptTest, TableExSetsSlotsAndDelegates) {
    Mise::SqratEx::TableEx table(NewTable());
    Sqrat::Table parent = NewTable();
    parent.SetValue("inherited", 4);
    sq_pushinteger(vm, 9);
    Sqrat::Object nine = Sqrat::Object::FromStack(vm, -1);
    sq_pop(vm, 1);
    EXPECT_TRUE(table.SetSlot("own", nine));
    // Setting an existing slot replaces its value, whatever its type: the integer gives way to a
    // table.
    EXPECT_TRUE(table.SetSlot("own", parent));
    EXPECT_EQ(table.GetSlot("own").GetType(), OT_TABLE);
    EXPECT_FALSE(table.SetSlot(nullptr, nine));
    EXPECT_FALSE(table.HasKey("inherited"));
    EXPECT_TRUE(table.SetDelegate(parent));
    EXPECT_EQ(table.GetSlot("inherited").Cast<int>(), 4);
    // Only a table can be a delegate, so the integer is refused. A null object is accepted below
    // and removes the delegate, after which the inherited slot can no longer be found.
    EXPECT_FALSE(table.SetDelegate(nine));
    EXPECT_TRUE(table.SetDelegate(Sqrat::Object()));
    EXPECT_FALSE(table.HasKey("inherited"));
    Mise::SqratEx::TableEx none;
    EXPECT_FALSE(none.SetDelegate(parent));
    EXPECT_FALSE(none.SetSlot("x", nine));
    EXPECT_EQ(sq_gettop(vm), 0);
}

} // namespace
