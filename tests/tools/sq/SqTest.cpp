// The sq command, the script checker: it loads a file as the standard loader (loadfile, dofile)
// does, so a script saved with a UTF-8 byte-order mark and a compiled script both run.
#include "tests/support/TempDir.h"
#include "tests/support/ToolCommand.h"

#include "squirrel/include/sqstdio.h"
#include "squirrel/include/squirrel.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The script compiled in a VM of its own and written as a closure stream.
bool WriteCompiled(const std::string& source, const std::string& path) {
    HSQUIRRELVM v = sq_open(1024);
    bool written = SQ_SUCCEEDED(sq_compilebuffer(v, source.data(), SQInteger(source.size()),
                                                 "compiled", SQFalse)) &&
                   SQ_SUCCEEDED(sqstd_writeclosuretofile(v, path.c_str()));
    sq_close(v);
    return written;
}

TEST(Sq, RunsWhatTheStandardLoaderTakes) {
    KST_SKIP_WITHOUT_TREES();
    TestSupport::TempDir dir;
    const std::string script = "print(\"ran \" + (6 * 7));";
    ASSERT_TRUE(TestSupport::WriteText(dir.File("marked.nut"), "\xEF\xBB\xBF" + script));
    ASSERT_TRUE(WriteCompiled(script, dir.File("compiled.cnut")));
    for (const char* name : {"marked.nut", "compiled.cnut"}) {
        SCOPED_TRACE(name);
        const TestSupport::ToolResult r =
            TestSupport::RunTool("sq", TestSupport::ShellQuote(dir.File(name)), true);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "ran 42");
    }
}

TEST(Sq, SaysWhyAFileThatIsNoScriptDoesNotLoad) {
    KST_SKIP_WITHOUT_TREES();
    TestSupport::TempDir dir;
    // The bytecode tag, then nothing a closure stream holds.
    ASSERT_TRUE(TestSupport::WriteText(dir.File("cut.cnut"), "\xFA\xFA\x01\x02"));
    const TestSupport::ToolResult r =
        TestSupport::RunTool("sq", TestSupport::ShellQuote(dir.File("cut.cnut")), true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("sq: " + dir.File("cut.cnut") + ": ", 0), 0u) << r.out;
}

// Recursion without end overflows the stack: the error handler names it, with the call stack,
// as it names any error, and the status says the script failed.
TEST(Sq, AStackOverflowIsReportedAsAnyError) {
    KST_SKIP_WITHOUT_TREES();
    TestSupport::TempDir dir;
    ASSERT_TRUE(TestSupport::WriteText(dir.File("deep.nut"),
                                       "function down(n) {\n  return down(n + 1) + 1;\n}\n"
                                       "down(0);\n"));
    const TestSupport::ToolResult r =
        TestSupport::RunTool("sq", TestSupport::ShellQuote(dir.File("deep.nut")), true);
    EXPECT_EQ(r.status, 1);
    const std::string start = "\nAN ERROR HAS OCCURED [stack overflow]\n\nCALLSTACK\n"
                              "*FUNCTION [down()] " +
                              dir.File("deep.nut") + " line [2]\n";
    EXPECT_EQ(r.out.substr(0, start.size()), start) << r.out.substr(0, 2000);
    EXPECT_NE(r.out.find("*FUNCTION [main()] " + dir.File("deep.nut") + " line [4]\n"),
              std::string::npos);
}

} // namespace
