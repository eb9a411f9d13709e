// The compiler's errors as the compiler error handler sees them (message, line, column), and its
// bounds on nesting.
#include "squirrel.h"
#include "tests/support/LastError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

// Shared between the handler and the fixture: the handler is a plain function, handed only the VM
// and the error's details, so a global carries its text back to Compile. It holds the latest
// report only.
std::string g_reported;

// Joins the pieces as source:line:column, one space, then the message, for instance "t.nut:1:11
// expression expected". The tables below compare against this exact text, so a change of format
// here must be made there too. A second call overwrites the first, so the last error reported is
// the one a test sees.
void RecordCompileError(HSQUIRRELVM, const SQChar* desc, const SQChar* src, SQInteger line,
                        SQInteger column) {
    g_reported =
        std::string(src) + ":" + std::to_string(line) + ":" + std::to_string(column) + " " + desc;
}

// Gives each test a fresh VM, with the recording handler installed before anything is compiled.
// Within one test the VM is shared by many compilations, failed ones included, so both helpers put
// its stack back as they found it.
class Compiler : public ::testing::Test {
protected:
    void SetUp() override {
        v = sq_open(1024);
        sq_setcompilererrorhandler(v, RecordCompileError);
        g_reported.clear();
    }
    void TearDown() override { sq_close(v); }

    // Compiles src; returns what the error handler was told, or "compiled".
    std::string Compile(const std::string& src) {
        // Without this, a compilation that failed without calling the handler would return the
        // report of the previous one.
        g_reported.clear();
        SQInteger top = sq_gettop(v);
        // The final SQTrue asks for errors to be raised, which is what makes the compiler call the
        // handler. The source name given here is the "t.nut" at the front of the expected reports.
        bool ok =
            SQ_SUCCEEDED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), "t.nut", SQTrue));
        // Success leaves the compiled closure on the stack and failure does not; going back to the
        // saved top covers both.
        sq_settop(v, top);
        return ok ? "compiled" : g_reported;
    }
    // Compiles and runs src, which returns an integer.
    SQInteger RunInt(const std::string& src) {
        SQInteger top = sq_gettop(v);
        // Stays the result when the source does not compile, the call fails or the returned value
        // cannot be read as an integer. No test expects this number, so each of those cases shows
        // up as a mismatch.
        SQInteger r = -12345;
        if (SQ_SUCCEEDED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), "t.nut", SQTrue))) {
            // The root table is the call's "this" and its single argument. The SQTrue in sq_call
            // keeps the return value, which is then on top of the stack, at index -1.
            sq_pushroottable(v);
            if (SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse))) sq_getinteger(v, -1, &r);
        }
        sq_settop(v, top);
        return r;
    }

    HSQUIRRELVM v = nullptr;
};

// A source and the whole report expected for it, source name included. As a worked case, the
// eleven characters of "local x = ;" give column 11 on the first line, while the equally long
// "local b = ;" gives 12 on the second.
struct Located {
    const char* src;
    const char* report; // line:column message
};

// The first line counts columns from zero, the others from one; the column is where the lexer
// stood after the token it looked ahead to.
const Located kLocatedErrors[] = {
    {"local x = ;", "t.nut:1:11 expression expected"},
    {"local a = 1;\nlocal b = ;", "t.nut:2:12 expression expected"},
    {"local a = 1\n  + ;", "t.nut:2:6 expression expected"},
    {"\tlocal x = \"abc\" + ;", "t.nut:1:20 expression expected"},
    {"local s = @\"one\ntwo\" + ;", "t.nut:2:24 expression expected"},
    {"/* c\nomment */ local x = ;", "t.nut:2:26 expression expected"},
    {"local x = 1 local y = 2", "t.nut:1:17 end of statement expected (; or lf)"},
    {"foo(1,)", "t.nut:1:7 expression expected, found ')'"},
    {"local t = {}\nt\n[1] = 2",
     "t.nut:3:2 cannot brake deref/or comma needed after [exp]=exp slot declaration"},
    {"if (x) {", "t.nut:1:8 expression expected"},
    {"function f(a = 1, b) {}", "t.nut:1:20 expected '='"},
    {"x = 1; y = 2; 1 = 3", "t.nut:1:17 can't assign expression"},
    {"local a = 1; a <- 2", "t.nut:1:19 can't 'create' a local slot"},
    {"break", "t.nut:1:5 'break' has to be in a loop block"},
    {"while (1) {\n  continue\n}\nswitch (1) { case 1: continue }",
     "t.nut:4:30 'continue' has to be in a loop block"},
    {"enum E { A } print(E.B)", "t.nut:1:23 invalid constant [E.B]"},
    {"const X = true", "t.nut:1:14 scalar expected : integer,float or string"},
    {"class A { x 1 }", "t.nut:1:13 expected '='"},
    {"local a; delete a", "t.nut:1:17 cannot delete an (outer) local"},
    {"foreach (a b) {}", "t.nut:1:12 expected 'in'"},
    {"try {} finally {}", "t.nut:1:14 expected 'catch'"},
    {"do {} until (1)", "t.nut:1:11 expected 'while'"},
    {"local x = {\n  a = 1,\n  b = 2\n  c\n}", "t.nut:5:2 expected '='"},
    {"local x = 1 ? 2", "t.nut:1:15 expected ':'"},
    {"class A extends B { constructor { } }", "t.nut:1:33 expected '('"},
    {"local f = @ x", "t.nut:1:13 expected '('"},
    {"print(\"ok\")\nprint(1 2 3)\nlocal = 4", "t.nut:3:8 expected 'IDENTIFIER'"},
    {"local x = 1;;; local 2", "t.nut:1:22 expected 'IDENTIFIER'"},
    {"local x = 1; if (x) {} print(x);", "t.nut:1:28 end of statement expected (; or lf)"},
    {"local A = null; class A {}",
     "t.nut:1:25 cannot create a class in a local with the syntax(class <local>)"},
    {"class (x) {}", "t.nut:1:11 invalid class name"},
    {"class ns::A {}", "t.nut:1:10 expected '{'"},
    // the lexer's errors
    {"local s = \"abc\\q\";", "t.nut:1:15 unrecognised escaper char"},
    {"x = \"abc\"; y = \"\\xZ\"", "t.nut:1:18 hexadecimal number expected"},
    {"local x = 0x123456789", "t.nut:1:21 too many digits for an Hex number"},
    {"local x = 078", "t.nut:1:12 invalid octal number"},
    {"local x = 1e+;", "t.nut:1:13 exponent expected"},
    {"local c = 'ab'", "t.nut:1:14 constant too long"},
    {"local c = ''", "t.nut:1:12 empty constant"},
    {"local x = 1 /* never closed", "t.nut:1:27 missing \"*/\" in comment"},
    {"local x = \"never closed", "t.nut:1:23 unfinished string"},
    {"local x = \"two\nlines\"", "t.nut:1:14 newline in a constant"},
    {"local y = 1\nlocal x = \"", "t.nut:2:12 error parsing the string"},
    {"local x = [1, 2]..", "t.nut:1:18 invalid token '..'"},
    {"local x = 1 \x01", "t.nut:1:12 unexpected character(control)"},
    {"  \t  $", "t.nut:1:6 expression expected"},
};

// Expectations do not stop the loop, so one run shows every entry that differs, each labelled with
// its source.
TEST_F(Compiler, ErrorsReportMessageLineAndColumn) {
    for (const Located& c : kLocatedErrors) {
        EXPECT_EQ(Compile(c.src), c.report) << c.src;
        // compilestring and sq_getlasterror see the message alone
        std::string report = c.report;
        // The message starts after the first space of the report: "t.nut:1:11 expression expected"
        // becomes "expression expected". This relies on the source name having no space in it.
        EXPECT_EQ(TestSupport::LastError(v), report.substr(report.find(' ') + 1)) << c.src;
    }
}

// Forms 3.0 compiled into nonsense (assigning to an operator's value or to `base`, a class named
// `base`) are refused where they stand, but an error 3.0 itself reports later in the source is
// the one reported.
const Located kRefusedForms[] = {
    {"local a = 1; -a = 5", "t.nut:1:19 can't assign expression"},
    {"local a = 1, b = 2;\nb + a = 5\nprint(a)", "t.nut:3:6 can't assign expression"},
    {"t <- {x = 1}; -t.x += 5", "t.nut:1:23 can't assign expression"},
    {"typeof x <- 5", "t.nut:1:13 can't assign expression"},
    {"class A { function f() { base = 1; } }", "t.nut:1:34 can't assign expression"},
    {"class A { function f() { class base {} } }", "t.nut:1:40 invalid class name"},
    {"class typeof A {}", "t.nut:1:17 invalid class name"},
    {"class A { function f() { delete base; } }", "t.nut:1:37 can't delete an expression"},
    {"class A { function f() { base++; } }", "t.nut:1:32 can't '++' or '--' an expression"},
    {"local a = 1; ++-a", "t.nut:1:17 can't '++' or '--' an expression"},
    // a later error of 3.0's own wins
    {"local a = 1; -a = 5\nlocal b = ;", "t.nut:2:12 expression expected"},
    {"class typeof A {}\nclass B e,xtends A {}", "t.nut:2:10 expected '{'"},
    // an error 3.0 reports at once still stops it
    {"local a = 1; -a <- 5", "t.nut:1:20 can't 'create' a local slot"},
    {"local a = 1; delete -a", "t.nut:1:22 cannot delete an (outer) local"},
    {"local a = 1; class -a {}",
     "t.nut:1:23 cannot create a class in a local with the syntax(class <local>)"},
};

// A refusal can come later than the operator that causes it. "1 = 3" in the table above stops at
// the "=", column 17, but "-a = 5" is reported at column 19, after the 5. With "b + a = 5" the
// lookahead has already taken "print" from the next line, hence 3:6. Adding the line "local b = ;"
// after "-a = 5" moves the report to 2:12.
TEST_F(Compiler, FormsWithoutMeaningAreRefused) {
    for (const Located& c : kRefusedForms)
        EXPECT_EQ(Compile(c.src), c.report) << c.src;
}

// Joins n copies of s, so "(" and 3 give "((("; an n of zero or less gives an empty string.
std::string Repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; i++)
        r += s;
    return r;
}

// One construct that can be nested to a chosen depth: make(n) returns a script with n levels of
// it. The script has to be valid at small depths, because the same generator is also used for the
// case that must compile.
struct Nested {
    const char* name;
    std::function<std::string(int)> make;
    const char* error; // the message beyond the limit
};

// These scripts are only compiled, never run, so they may use undefined names or loop over
// nothing. Closing parts are repeated as often as their openings. The space in "- " matters:
// without it two negations would be read as "--". The function forms nest expressions or
// statements as well, yet the message expected is the one about functions.
const Nested kNested[] = {
    {"parentheses", [](int n) { return "return " + Repeat("(", n) + "1" + Repeat(")", n); },
     "too many nested expressions"},
    {"negations", [](int n) { return "local x = 1; return " + Repeat("- ", n) + "x"; },
     "too many nested expressions"},
    {"typeof", [](int n) { return "return " + Repeat("typeof ", n) + "1"; },
     "too many nested expressions"},
    {"arrays", [](int n) { return "return " + Repeat("[", n) + "1" + Repeat("]", n); },
     "too many nested expressions"},
    {"indexing", [](int n) { return "return " + Repeat("a[", n) + "0" + Repeat("]", n); },
     "too many nested expressions"},
    {"assignments", [](int n) { return "local a; " + Repeat("a = ", n) + "1"; },
     "too many nested expressions"},
    {"base classes",
     [](int n) {
         return "return " + Repeat("class extends (", n) + "class {}" + Repeat(") {}", n);
     },
     "too many nested expressions"},
    {"blocks", [](int n) { return Repeat("{", n) + Repeat("}", n); }, "too many nested statements"},
    {"ifs", [](int n) { return Repeat("if (1) ", n) + "x = 1"; }, "too many nested statements"},
    {"loops", [](int n) { return Repeat("while (0) ", n) + ";"; }, "too many nested statements"},
    {"trys", [](int n) { return Repeat("try ", n) + "x = 1" + Repeat(" catch (e) {}", n); },
     "too many nested statements"},
    {"switches",
     [](int n) { return Repeat("switch (1) { case 1: ", n) + "x = 1" + Repeat(" }", n); },
     "too many nested statements"},
    {"function expressions",
     [](int n) { return "return " + Repeat("function() { return ", n) + "1" + Repeat(" }", n); },
     "too many nested functions"},
    {"function statements", [](int n) { return Repeat("function f() ", n) + ";"; },
     "too many nested functions"},
    {"lambdas", [](int n) { return "return " + Repeat("@() ", n) + "1"; },
     "too many nested functions"},
    {"methods",
     [](int n) {
         return "return " + Repeat("class { function f() { return ", n) + "1" + Repeat(" } }", n);
     },
     "too many nested functions"},
};

// Deeply nested input fails to compile, whatever the construct, instead of exhausting the
// native stack; the same construct nested as deep as scripts go compiles.
TEST_F(Compiler, NestingIsBounded) {
    for (const Nested& c : kNested) {
        std::string report = Compile(c.make(100000));
        // Only part of the report is matched, since the position in front of the message depends
        // on where the limit was hit. A script that wrongly compiled yields "compiled", which
        // fails here too.
        EXPECT_NE(report.find(c.error), std::string::npos) << c.name << ": " << report;
        // Runs on the VM that has just refused the deep script, so it also checks that the failure
        // left the compiler usable.
        EXPECT_EQ(Compile(c.make(40)), "compiled") << c.name;
    }
    // compilestring reports it as any compile error
    std::string deep = "return " + Repeat("(", 20000) + "1" + Repeat(")", 20000);
    // The deep source holds no quotes or backslashes, so it can be placed in a string literal as
    // it is. The script returns 0 if compilestring accepts it, 1 for the expected message and 2
    // for another error; RunInt's own -12345 would mean the outer script failed.
    std::string script = "try { compilestring(\"" + deep + "\"); return 0; } catch (e) { return " +
                         "e == \"too many nested expressions\" ? 1 : 2; }";
    EXPECT_EQ(RunInt(script), 1);
}

// Chains that read as nesting are parsed in loops and have no depth limit.
TEST_F(Compiler, LongChainsAreNotNesting) {
    // The value sought is that of the last of the 3000 branches, so every earlier condition is
    // tested and found false before r is set. An r of -1 would mean that no branch matched.
    std::string elseif = "local k = 2999, r = -1;\n";
    for (int i = 0; i < 3000; i++)
        elseif += (i ? "else if (k == " : "if (k == ") + std::to_string(i) +
                  ") r = " + std::to_string(i) + ";\n";
    elseif += "return r;";
    EXPECT_EQ(RunInt(elseif), 2999);

    // With x zero, each "||" moves on to its right operand, so the result is the 7 at the very
    // end. The "&&" chain below does the same with x at 1 and ends on 8.
    std::string ors = "local x = 0; return " + Repeat("x || ", 5000) + "7;";
    EXPECT_EQ(RunInt(ors), 7);
    std::string ands = "local x = 1; return " + Repeat("x && ", 5000) + "8;";
    EXPECT_EQ(RunInt(ands), 8);
    // 5000 copies of "x + " and the closing x make 5001 terms of 1.
    std::string sums = "local x = 1; return " + Repeat("x + ", 5000) + "x;";
    EXPECT_EQ(RunInt(sums), 5001);
}

// Nesting up to the limits compiles and runs: the limits leave room for what scripts write.
TEST_F(Compiler, NestingUpToTheLimitsRuns) {
    EXPECT_EQ(RunInt("return " + Repeat("(", 190) + "5" + Repeat(")", 190) + ";"), 5);
    // The newline ends the assignment before the return. Since x starts at 0, a result of 6 shows
    // that the innermost statement was reached.
    EXPECT_EQ(RunInt("local x = 0; " + Repeat("if (1) ", 190) + "x = 6\nreturn x;"), 6);
    // Each level is a function called on the spot, so the 45 levels nest as calls at run time too,
    // and the 9 is handed back through all of them.
    EXPECT_EQ(
        RunInt("return " + Repeat("(function() { return ", 45) + "9" + Repeat("; })()", 45) + ";"),
        9);
}

} // namespace
