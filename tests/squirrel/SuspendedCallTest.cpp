// A call that suspends its VM leaves its frame where it stopped. A host may wake it later, or
// give it up and pop what the call left on the stack, as it does after a call that returned. The
// locals that closures captured are theirs either way: shared with the frame while it can still
// be woken, and kept with the values they had when the host lets the frame go.
#include "tests/squirrel/SquirrelFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using SuspendedCall = SquirrelApi;

// The script's result as text, or "error: " and the VM's last error.
std::string CallRootFunction(HSQUIRRELVM v, const char* name) {
    const SQInteger top = sq_gettop(v);
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    std::string result;
    if (SQ_FAILED(sq_get(v, -2))) {
        sq_settop(v, top);
        return "missing";
    }
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse))) {
        result = "error: " + TestSupport::LastError(v);
    } else {
        sq_tostring(v, -1);
        const SQChar* text = "?";
        sq_getstring(v, -1, &text);
        result = text;
    }
    sq_settop(v, top);
    return result;
}

// The way a host that runs a script file meets a script that suspends at its top level: it sets
// its stack back to where it was before the call and goes on calling the functions the script
// left behind, with other calls in between. The captured locals read and write as they would
// had the script returned at the suspend().
TEST_F(SuspendedCall, AGivenUpCallLeavesItsCapturedLocalsToTheClosures) {
    const char* src =
        "local count = 10;\n"
        "local word = \"w\";\n"
        "local list = [1, 2];\n"
        "::Bump <- function() { count += 1; list.push(count); return word + count; };\n"
        "::Sum <- function() { local s = 0; foreach (x in list) s += x; return s; };\n"
        "::Busy <- function() {\n"
        "  local a = 0, b = \"b\", c = [3], d = {};\n"
        "  foreach (i, ch in \"abcd\") a += i;\n"
        "  return a + b + c.len() + d.len();\n"
        "};\n"
        "suspend(\"stop\");\n"
        "count = 999;\n";
    const SQInteger top = sq_gettop(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "boot", SQFalse)));
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse))) << LastError();
    ASSERT_EQ(sq_getvmstate(v), SQ_VMSTATE_SUSPENDED);
    sq_settop(v, top);

    for (int i = 11; i <= 13; i++) {
        EXPECT_EQ(CallRootFunction(v, "Bump"), "w" + std::to_string(i));
        EXPECT_EQ(CallRootFunction(v, "Busy"), "6b10");
    }
    EXPECT_EQ(CallRootFunction(v, "Sum"), "39");
    // Nothing woke the script: the rest of it never ran.
    EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_SUSPENDED);
}

// A thread that suspends and is woken keeps sharing its locals with the closures made before:
// what a closure writes while the thread waits, the thread reads when it wakes, and what it
// writes after, the closures read once it has returned.
TEST_F(SuspendedCall, AWokenThreadSharesItsLocalsWithItsClosures) {
    ASSERT_TRUE(Run("local th = newthread(function() {\n"
                    "  local n = 1;\n"
                    "  ::Peek <- function() { return n; };\n"
                    "  ::Poke <- function(x) { n = x; };\n"
                    "  local got = suspend(\"waiting\");\n"
                    "  n += got;\n"
                    "  return n;\n"
                    "});\n"
                    "::first <- th.call();\n"
                    "::seen <- Peek();\n"
                    "Poke(5);\n"
                    "::woke <- th.wakeup(10);\n"
                    "::after <- Peek();\n"))
        << LastError();
    EXPECT_EQ(CallRootFunction(v, "Peek"), "15");
    for (const auto& [name, expected] :
         {std::pair{"first", "waiting"}, {"seen", "1"}, {"woke", "15"}, {"after", "15"}}) {
        HSQOBJECT o = RootSlot(name);
        sq_pushobject(v, o);
        sq_tostring(v, -1);
        const SQChar* text = "?";
        sq_getstring(v, -1, &text);
        EXPECT_STREQ(text, expected) << name;
        sq_pop(v, 2);
    }
}

} // namespace
