// C API: stack operations, values, tables and arrays, calls and errors, reference counts and
// release hooks.
#include "SquirrelFixture.h"

namespace {

// Positive indices count from the bottom, starting at 1, and negative ones from the top. With five
// values on the stack, -4 is slot 2, the float, and -2 is slot 4, the bool. The counts after each
// step matter as much as the types: a slot left behind would shift the checks that follow.
TEST_F(SquirrelApi, StackOperations) {
    EXPECT_EQ(sq_gettop(v), 0);
    sq_pushinteger(v, 1);
    sq_pushfloat(v, 2.5f);
    sq_pushstring(v, "three", -1);
    sq_pushbool(v, SQTrue);
    sq_pushnull(v);
    EXPECT_EQ(sq_gettop(v), 5);
    EXPECT_EQ(sq_gettype(v, 1), OT_INTEGER);
    EXPECT_EQ(sq_gettype(v, -4), OT_FLOAT);
    EXPECT_EQ(sq_gettype(v, 3), OT_STRING);
    EXPECT_EQ(sq_gettype(v, -2), OT_BOOL);
    EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
    // Removing a middle slot moves the ones above it down by one, so the string that was at 3 is
    // now at 2.
    sq_remove(v, 2);
    EXPECT_EQ(sq_gettop(v), 4);
    EXPECT_EQ(sq_gettype(v, 2), OT_STRING);
    sq_push(v, 1);
    SQInteger i = 0;
    EXPECT_TRUE(SQ_SUCCEEDED(sq_getinteger(v, -1, &i)));
    EXPECT_EQ(i, 1);
    // sq_settop works both ways: going down to 2 drops what is above, and going up to 4 fills the
    // new slots with null.
    sq_settop(v, 2);
    EXPECT_EQ(sq_gettop(v), 2);
    sq_settop(v, 4);
    EXPECT_EQ(sq_gettype(v, 4), OT_NULL);
    sq_poptop(v);
    sq_pop(v, 3);
    EXPECT_EQ(sq_gettop(v), 0);
    // many pushes grow the stack
    EXPECT_TRUE(SQ_SUCCEEDED(sq_reservestack(v, 5000)));
    // The room for 5000 values is reserved before the loop starts. The last value pushed, 4999,
    // must then be the one at index -1.
    for (int n = 0; n < 5000; n++)
        sq_pushinteger(v, n);
    SQInteger last = 0;
    sq_getinteger(v, -1, &last);
    EXPECT_EQ(last, 4999);
    sq_settop(v, 0);
}

// Shows which getters convert and which refuse. An integer can be read as a float, but not as a
// bool or a string; turning it into text takes sq_tostring.
TEST_F(SquirrelApi, ValuesConvertAndCompare) {
    sq_pushinteger(v, 7);
    SQFloat f = 0;
    EXPECT_TRUE(SQ_SUCCEEDED(sq_getfloat(v, -1, &f)));
    EXPECT_EQ(f, 7.0f);
    SQBool b = SQFalse;
    EXPECT_TRUE(SQ_FAILED(sq_getbool(v, -1, &b)));
    const SQChar* s = nullptr;
    EXPECT_TRUE(SQ_FAILED(sq_getstring(v, -1, &s)));
    // sq_tostring pushes a new string and leaves the integer below it, which is why two values are
    // popped afterwards.
    EXPECT_TRUE(SQ_SUCCEEDED(sq_tostring(v, -1)));
    sq_getstring(v, -1, &s);
    EXPECT_STREQ(s, "7");
    sq_pop(v, 2);
    // The explicit length keeps the zero byte inside the string. A length of -1 would stop at that
    // byte and give a size of 1.
    sq_pushstring(v, "a\0b", 3);
    EXPECT_EQ(sq_getsize(v, -1), 3);
    sq_pop(v, 1);
    sq_pushinteger(v, 1);
    sq_pushinteger(v, 2);
    // Compares the two topmost values, the lower one against the upper: 1 against 2 gives -1. Both
    // stay on the stack and have to be popped.
    EXPECT_EQ(sq_cmp(v), -1);
    sq_pop(v, 2);
    // integers are 32-bit and wrap, floats are 32-bit
    ASSERT_TRUE(Run("r <- 2147483647 + 1; f <- 16777217.0;"));
    HSQOBJECT r = RootSlot("r");
    EXPECT_EQ(sq_objtointeger(&r), (SQInteger)0x80000000u);
    HSQOBJECT fo = RootSlot("f");
    // 16777217 is 2^24 + 1, one more than a 32-bit float can hold exactly, so it rounds to
    // 16777216. A build with 64-bit floats would keep the odd value and fail here.
    EXPECT_EQ(sq_objtofloat(&fo), 16777216.0f);
    sq_pushuserpointer(v, (SQUserPointer)this);
    SQUserPointer p = nullptr;
    sq_getuserpointer(v, -1, &p);
    EXPECT_EQ(p, (SQUserPointer)this);
    sq_pop(v, 1);
}

TEST_F(SquirrelApi, TablesAndArrays) {
    sq_newtable(v);
    sq_pushstring(v, "k", -1);
    sq_pushinteger(v, 42);
    // The table is at -3 because the key and the value lie above it. Both are popped, so the table
    // is on top again for the next step.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_newslot(v, -3, SQFalse)));
    sq_pushstring(v, "k", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    SQInteger i = 0;
    sq_getinteger(v, -1, &i);
    EXPECT_EQ(i, 42);
    sq_pop(v, 1);
    // set on a missing key fails, rawset creates it
    sq_pushstring(v, "m", -1);
    sq_pushinteger(v, 1);
    // The failed set must take its key and value off the stack too: the rawset below pushes a
    // fresh pair and still expects the table at -3.
    EXPECT_TRUE(SQ_FAILED(sq_set(v, -3)));
    EXPECT_EQ(LastError(), "the index 'm' does not exist");
    sq_pushstring(v, "m", -1);
    sq_pushinteger(v, 2);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_rawset(v, -3)));
    EXPECT_EQ(sq_getsize(v, -1), 2);
    // iteration
    int n = 0;
    // The null is the iterator's starting state. Each sq_next updates it and pushes a key and a
    // value above it; the loop pops those two but must leave the iterator in place. The iterator
    // itself is popped once sq_next fails at the end.
    sq_pushnull(v);
    while (SQ_SUCCEEDED(sq_next(v, -2))) {
        EXPECT_EQ(sq_gettype(v, -2), OT_STRING);
        n++;
        sq_pop(v, 2);
    }
    sq_pop(v, 1);
    EXPECT_EQ(n, 2);
    sq_pushstring(v, "k", -1);
    // With the last argument true, the removed value takes the place of the key on the stack, so
    // the 42 can still be read after its slot is gone.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_deleteslot(v, -2, SQTrue)));
    sq_getinteger(v, -1, &i);
    EXPECT_EQ(i, 42);
    sq_pop(v, 1);
    sq_pushstring(v, "k", -1);
    EXPECT_TRUE(SQ_FAILED(sq_rawget(v, -2))); // the key is popped either way
    EXPECT_EQ(sq_gettop(v), 1);

    // The array goes through these states: [0, 1, 2, 3]; 99 inserted at 0 gives [99, 0, 1, 2, 3];
    // removing index 4 gives [99, 0, 1, 2]; index 10 is out of range and changes nothing; the pop
    // yields 2 and leaves [99, 0, 1]; reversed it is [1, 0, 99], so index 0 reads 1.
    sq_newarray(v, 0);
    for (int k = 0; k < 4; k++) {
        sq_pushinteger(v, k);
        sq_arrayappend(v, -2);
    }
    EXPECT_EQ(sq_getsize(v, -1), 4);
    sq_pushinteger(v, 99);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_arrayinsert(v, -2, 0)));
    EXPECT_TRUE(SQ_SUCCEEDED(sq_arrayremove(v, -1, 4)));
    EXPECT_TRUE(SQ_FAILED(sq_arrayremove(v, -1, 10)));
    ASSERT_TRUE(SQ_SUCCEEDED(sq_arraypop(v, -1, SQTrue)));
    sq_getinteger(v, -1, &i);
    EXPECT_EQ(i, 2);
    sq_pop(v, 1);
    sq_arrayreverse(v, -1);
    sq_pushinteger(v, 0);
    sq_get(v, -2);
    sq_getinteger(v, -1, &i);
    EXPECT_EQ(i, 1);
    sq_pop(v, 1);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_arrayresize(v, -1, 10)));
    EXPECT_EQ(sq_getsize(v, -1), 10);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_clear(v, -1)));
    EXPECT_EQ(sq_getsize(v, -1), 0);
    sq_pop(v, 2);
}

// Slot 1 is the call's `this`, so the arguments start at 2. The loop runs to the top and so adds
// the free variable as well, which the result takes out again before adding it a thousandfold.
// With a free variable of 3, sum(1, 2) is 6 - 3 + 3000 = 3003 and sum(4) is 7 - 3 + 3000 = 3004,
// together the 6007 expected below.
SQInteger NativeSum(HSQUIRRELVM v) {
    SQInteger n = sq_gettop(v), total = 0;
    for (SQInteger i = 2; i <= n; i++) {
        SQInteger x;
        sq_getinteger(v, i, &x);
        total += x;
    }
    // the free variable comes after the arguments
    SQInteger bonus;
    sq_getinteger(v, -1, &bonus);
    sq_pushinteger(v, total - bonus + bonus * 1000);
    return 1;
}

// The result of sq_throwerror has to be returned: that is what tells the VM that the call failed,
// and the script can then catch the message.
SQInteger NativeFail(HSQUIRRELVM v) {
    return sq_throwerror(v, "native failure");
}

TEST_F(SquirrelApi, NativeClosuresWithChecksAndFreeVariables) {
    sq_pushroottable(v);
    sq_pushstring(v, "sum", -1);
    // The free variable is pushed before the closure is made, as sq_newclosure takes the given
    // number of values from the top of the stack.
    sq_pushinteger(v, 3);
    sq_newclosure(v, NativeSum, 1);
    // A negative count means at least that many parameters, `this` included, so -2 asks for one
    // real argument or more. In the mask, '.' accepts anything as `this` and 'n' wants a number as
    // the first argument. sum() fails the count and sum("x") fails the mask, both before NativeSum
    // runs.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_setparamscheck(v, -2, ".n")));
    sq_setnativeclosurename(v, -1, "sum");
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "fail", -1);
    sq_newclosure(v, NativeFail, 0);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    ASSERT_TRUE(Run("print(sum(1, 2) + sum(4))"));
    EXPECT_EQ(g_printed, "6007");
    EXPECT_FALSE(Run("sum()"));
    EXPECT_EQ(LastError(), "wrong number of parameters");
    EXPECT_FALSE(Run("sum(\"x\")"));
    EXPECT_EQ(LastError(), "parameter 1 has an invalid type 'string' ; expected: 'integer|float'");
    EXPECT_FALSE(Run("fail()"));
    EXPECT_EQ(LastError(), "native failure");
    ASSERT_TRUE(Run("local r; try { fail(); } catch (e) { r = e; } print(r);"));
    // g_printed gathers the output of every print since the test began, so the earlier 6007 still
    // stands in front.
    EXPECT_EQ(g_printed, "6007native failure");
    // bad masks are refused
    sq_newclosure(v, NativeFail, 0);
    EXPECT_TRUE(SQ_FAILED(sq_setparamscheck(v, 2, "q")));
    sq_pop(v, 1);
}

TEST_F(SquirrelApi, CallsAndErrors) {
    ASSERT_TRUE(Run("function mul(a, b) { return a * b; } function boom() { throw \"bang\"; }"));
    sq_pushroottable(v);
    sq_pushstring(v, "mul", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    sq_pushroottable(v);
    sq_pushinteger(v, 6);
    sq_pushinteger(v, 7);
    // The count of 3 is `this` plus two arguments. The call pops those three but leaves the
    // closure, with the result above it.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 3, SQTrue, SQFalse)));
    SQInteger r = 0;
    sq_getinteger(v, -1, &r);
    EXPECT_EQ(r, 42);
    sq_pop(v, 2); // result and closure
    EXPECT_EQ(sq_gettop(v), 1);
    sq_pushstring(v, "boom", -1);
    sq_get(v, -2);
    sq_pushroottable(v);
    // A failed call also pops its arguments and pushes no result, so what remains is the closure
    // and the root table.
    EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse)));
    EXPECT_EQ(LastError(), "bang");
    sq_pop(v, 2);
    EXPECT_EQ(sq_gettop(v), 0);
    // compile errors go to the handler with line and column
    static std::string compileError;
    sq_setcompilererrorhandler(v, [](HSQUIRRELVM, const SQChar* desc, const SQChar* src,
                                     SQInteger line, SQInteger col) {
        compileError =
            std::string(src) + ":" + std::to_string(line) + ":" + std::to_string(col) + " " + desc;
    });
    const char* bad = "local a = 1;\nlocal b = ;";
    EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(v, bad, (SQInteger)strlen(bad), "bad.nut", SQTrue)));
    EXPECT_EQ(compileError, "bad.nut:2:12 expression expected");
    EXPECT_EQ(LastError(), "expression expected");
    // the error handler sees the failing frame
    static std::string handled;
    // The handler is a lambda without captures, as a native function must be a plain function
    // pointer; it passes its findings out through the static string.
    sq_newclosure(
        v,
        [](HSQUIRRELVM vm) -> SQInteger {
            SQStackInfos si;
            const SQChar* msg = "";
            sq_getstring(vm, 2, &msg);
            // Level 0 is the handler itself, so level 1 is the function that raised the error. It
            // can be asked because the handler runs before the failed frames are unwound.
            if (SQ_SUCCEEDED(sq_stackinfos(vm, 1, &si)))
                handled =
                    std::string(msg) + " in " + si.funcname + " line " + std::to_string(si.line);
            return 0;
        },
        0);
    sq_seterrorhandler(v);
    const char* src = "function f() {\n  local x = null;\n  return x.y;\n}\nf();";
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "h.nut", SQTrue)));
    sq_pushroottable(v);
    // The last argument, true here, is what makes a failed call report to the error handler.
    EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQFalse, SQTrue)));
    sq_pop(v, 1);
    EXPECT_EQ(handled, "the index 'y' does not exist in f line 3");
}

// An error names the line of the statement that raised it, also when the next statement starts
// at the very next instruction: a throw, a failed index and a failed call, each at every line of
// a function long enough that a search over its lines meets either neighbour first.
TEST_F(SquirrelApi, AnErrorNamesTheLineOfTheStatementThatRaisedIt) {
    static SQInteger raisedAt = 0;
    sq_newclosure(
        v,
        [](HSQUIRRELVM vm) -> SQInteger {
            SQStackInfos si;
            // The two ways to go wrong stay apart: -1 means the handler ran but got no frame,
            // while 0, set before each call, means it did not run at all.
            raisedAt = SQ_SUCCEEDED(sq_stackinfos(vm, 1, &si)) ? si.line : -1;
            return 0;
        },
        0);
    sq_seterrorhandler(v);
    const char* raisers[] = {"throw \"raised\"", "n = t.missing", "n = missing()"};
    constexpr int kStatements = 40;
    for (const char* raiser : raisers) {
        SCOPED_TRACE(raiser);
        std::string src = "function f(k) {\n  local n = 0, t = {};\n";
        for (int i = 0; i < kStatements; ++i)
            src += "  if (k == " + std::to_string(i) + ") " + raiser +
                   ";\n  n = " + std::to_string(i) + ";\n";
        src += "}\n";
        ASSERT_TRUE(
            SQ_SUCCEEDED(sq_compilebuffer(v, src.c_str(), (SQInteger)src.size(), "l.nut", SQTrue)));
        sq_pushroottable(v);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue)));
        sq_pop(v, 1);
        for (int k = 0; k < kStatements; ++k) {
            sq_pushroottable(v);
            sq_pushstring(v, "f", -1);
            ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
            sq_pushroottable(v);
            sq_pushinteger(v, k);
            raisedAt = 0;
            EXPECT_TRUE(SQ_FAILED(sq_call(v, 2, SQFalse, SQTrue)));
            sq_pop(v, 2);
            EXPECT_EQ(raisedAt, 3 + 2 * k) << "raised at statement " << k;
        }
    }
}

// A stack overflow reaches the error handler as any error does, with the frame that overflowed
// still standing: too many calls (a small function) and too many slots (a function with a large
// frame), with a native handler and with a script handler that itself takes thousands of slots.
// Room is kept for the handler every time: what it took is given back once it has run.
TEST_F(SquirrelApi, AStackOverflowReachesTheErrorHandlerEveryTime) {
    static std::string handled;
    static int handlerCalls = 0;
    const SQFUNCTION nativeHandler = [](HSQUIRRELVM vm) -> SQInteger {
        ++handlerCalls;
        SQStackInfos si;
        const SQChar* msg = "";
        sq_getstring(vm, 2, &msg);
        handled = std::string(msg);
        if (SQ_SUCCEEDED(sq_stackinfos(vm, 1, &si)))
            handled +=
                std::string(" in ") + si.funcname + " " + si.source + ":" + std::to_string(si.line);
        return 0;
    };
    std::string manyLocals;
    for (int i = 0; i < 120; ++i)
        manyLocals += "local l" + std::to_string(i) + " = n;\n";
    ASSERT_TRUE(
        Run(("function Wide(n) {\n" + manyLocals + "  return n == 0 ? 0 : 1 + Wide(n - 1);\n}")
                .c_str()))
        << LastError();
    // The addition after the recursive call matters: a plain `return calls(n + 1)` would be a tail
    // call, which reuses the frame and would not pile up calls.
    const std::string deepSources[] = {
        "function calls(n) {\n  return calls(n + 1) + 1;\n}\ncalls(0);",
        "function slots(n) {\n" + manyLocals + "  return slots(n + 1) + l0;\n}\nslots(0);",
    };
    const char* const expected[] = {"stack overflow in calls deep.nut:2",
                                    "stack overflow in slots deep.nut:122"};
    const auto overflow = [&](const std::string& src) {
        ASSERT_TRUE(SQ_SUCCEEDED(
            sq_compilebuffer(v, src.c_str(), (SQInteger)src.size(), "deep.nut", SQTrue)));
        sq_pushroottable(v);
        EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQFalse, SQTrue)));
        sq_pop(v, 1);
        EXPECT_EQ(LastError(), "stack overflow");
        EXPECT_EQ(sq_gettop(v), 0);
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i]);
        sq_newclosure(v, nativeHandler, 0);
        sq_seterrorhandler(v);
        for (int round = 0; round < 3; ++round) {
            // Cleared before each round, so a handler that is not reached cannot pass on the text
            // and count of the round before.
            handled.clear();
            handlerCalls = 0;
            overflow(deepSources[i]);
            EXPECT_EQ(handled, expected[i]) << "round " << round;
            EXPECT_EQ(handlerCalls, 1) << "round " << round;
        }
        // Wide(40) nests 41 calls of at least 120 slots each, close to 5000 slots, all taken on
        // top of a stack that has just overflowed. It returns 40, which completes the text checked
        // below.
        ASSERT_TRUE(Run("seterrorhandler(function(e) { ::seen <- e + \" \" + Wide(40); });"));
        for (int round = 0; round < 3; ++round) {
            overflow(deepSources[i]);
            EXPECT_TRUE(
                Run("if (::seen != \"stack overflow 40\") throw \"handler saw \" + ::seen;"))
                << LastError() << " in round " << round;
            ASSERT_TRUE(Run("::seen <- null;"));
        }
    }
    // Caught in the script, it is an ordinary error, and the stack serves again afterwards.
    ASSERT_TRUE(Run("function down(n) { return down(n + 1) + 1; }\n"
                    "local got = null;\n"
                    "try { down(0); } catch (e) { got = e; }\n"
                    "if (got != \"stack overflow\") throw \"caught \" + got;\n"
                    "function count(n) { return n == 0 ? 0 : 1 + count(n - 1); }\n"
                    "if (count(10000) != 10000) throw \"counted wrong\";"))
        << LastError();
}

int g_hookCalls = 0;
SQInteger g_hookSize = -1;
// Receives the user data's own bytes, which must still be readable while the hook runs: it checks
// for the 1234 that each test stores there. The counter is shared by several tests, so each sets
// it to zero first.
SQInteger CountingHook(SQUserPointer p, SQInteger size) {
    g_hookCalls++;
    g_hookSize = size;
    EXPECT_EQ(*(int*)p, 1234);
    return 1;
}

TEST_F(SquirrelApi, ReferenceCountsAreExact) {
    sq_newtable(v);
    HSQOBJECT t;
    // Copies the handle without adding a reference. The sq_addref that follows is what keeps the
    // table alive once its stack slot is popped.
    sq_getstackobj(v, -1, &t);
    EXPECT_EQ(sq_getrefcount(v, &t), 1u); // the stack slot
    sq_addref(v, &t);
    EXPECT_EQ(sq_getrefcount(v, &t), 2u);
    sq_pop(v, 1);
    EXPECT_EQ(sq_getrefcount(v, &t), 1u);
    // storing it in the root table and in a local adds one each
    sq_pushroottable(v);
    sq_pushstring(v, "held", -1);
    sq_pushobject(v, t);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    EXPECT_EQ(sq_getrefcount(v, &t), 2u);
    ASSERT_TRUE(Run("local a = held; local b = [held, held];"));
    EXPECT_EQ(sq_getrefcount(v, &t), 2u); // the script's locals and array are gone
    ASSERT_TRUE(Run("keep <- [held];"));
    // The three are the host's own reference, the root slot and the array's element.
    EXPECT_EQ(sq_getrefcount(v, &t), 3u);
    ASSERT_TRUE(Run("delete keep; delete held;"));
    EXPECT_EQ(sq_getrefcount(v, &t), 1u);
    // True because this was the last reference, so the table is destroyed.
    EXPECT_TRUE(sq_release(v, &t));
    // scalars have no count
    HSQOBJECT n;
    sq_pushinteger(v, 5);
    sq_getstackobj(v, -1, &n);
    EXPECT_EQ(sq_getrefcount(v, &n), 0u);
    sq_pop(v, 1);
}

TEST_F(SquirrelApi, CallsLeaveTheCountsOfWhatTheyCalledAsTheyWere) {
    // A tail call holds its callee, and a call through an instance's _call the metamethod and
    // its result, only while they run.
    ASSERT_TRUE(Run("::r <- {};"
                    "::f <- function() { return r; };"
                    "::g <- function() { return f(); };"
                    "::m <- function(o) { return r; };"
                    "class C { _call = m; }\n"
                    "::c <- C();"));
    const char* const names[] = {"f", "r", "m"};
    HSQOBJECT held[3];
    SQUnsignedInteger counts[3];
    for (int i = 0; i < 3; ++i) {
        sq_pushroottable(v);
        sq_pushstring(v, names[i], -1);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
        sq_getstackobj(v, -1, &held[i]);
        sq_addref(v, &held[i]);
        sq_pop(v, 2);
        // The baseline is taken after the stack slots are gone and includes the reference added
        // here. Four rounds of calls follow, so even one reference kept or lost per call would
        // move a count by four.
        counts[i] = sq_getrefcount(v, &held[i]);
    }
    ASSERT_TRUE(Run("for (local i = 0; i < 4; i++) { g(); c(); }"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sq_getrefcount(v, &held[i]), counts[i]) << names[i];
        sq_release(v, &held[i]);
    }
}

TEST_F(SquirrelApi, ReleaseHookRunsWhenLastReferenceGoes) {
    g_hookCalls = 0;
    // The new block holds no defined value until it is written, and the hook reads it, so the 1234
    // goes in first.
    int* p = (int*)sq_newuserdata(v, sizeof(int));
    *p = 1234;
    sq_setreleasehook(v, -1, CountingHook);
    SQUserPointer tag = (SQUserPointer)&g_hookCalls;
    sq_settypetag(v, -1, tag);
    SQUserPointer data, gottag;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getuserdata(v, -1, &data, &gottag)));
    EXPECT_EQ(data, (SQUserPointer)p);
    EXPECT_EQ(gottag, tag);
    EXPECT_EQ(sq_getsize(v, -1), (SQInteger)sizeof(int));
    sq_pushroottable(v);
    sq_pushstring(v, "ud", -1);
    sq_push(v, -3);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 2);
    EXPECT_EQ(g_hookCalls, 0);
    ASSERT_TRUE(Run("local copy = ud; ud = null;"));
    EXPECT_EQ(g_hookCalls, 1); // released as soon as the last local went
    EXPECT_EQ(g_hookSize, (SQInteger)sizeof(int));
}

// For an instance, the hook gets the user pointer set with sq_setinstanceup; here it points at the
// counter to raise.
SQInteger InstanceHook(SQUserPointer p, SQInteger) {
    (*(int*)p)++;
    return 1;
}

TEST_F(SquirrelApi, ClassesInstancesAndTypeTags) {
    static int released = 0;
    // Type tags are compared by address, so these two variables need no values, just distinct
    // places in memory.
    static int baseTag, otherTag;
    sq_pushroottable(v);
    sq_pushstring(v, "Base", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_newclass(v, SQFalse)));
    sq_settypetag(v, -1, &baseTag);
    sq_pushstring(v, "value", -1);
    sq_pushinteger(v, 5);
    sq_newslot(v, -3, SQFalse);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    ASSERT_TRUE(Run("class Derived extends Base { function twice() { return value * 2; } }"));
    sq_pushroottable(v);
    sq_pushstring(v, "Derived", -1);
    sq_get(v, -2);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_createinstance(v, -1)));
    SQUserPointer up = nullptr;
    // a derived class matches its base's tag
    EXPECT_TRUE(SQ_SUCCEEDED(sq_setinstanceup(v, -1, &released)));
    EXPECT_TRUE(SQ_SUCCEEDED(sq_getinstanceup(v, -1, &up, &baseTag)));
    EXPECT_EQ(up, (SQUserPointer)&released);
    EXPECT_TRUE(SQ_FAILED(sq_getinstanceup(v, -1, &up, &otherTag)));
    sq_setreleasehook(v, -1, InstanceHook);
    sq_push(v, -2);
    EXPECT_TRUE(sq_instanceof(v));
    sq_pop(v, 1);
    // member handles
    sq_pushstring(v, "value", -1);
    HSQMEMBERHANDLE h;
    // The class is at -3, below the instance and the key. The handle found through the class then
    // reads and writes the member on the instance without looking up its name again.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getmemberhandle(v, -3, &h)));
    sq_pushinteger(v, 9);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_setbyhandle(v, -2, &h)));
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getbyhandle(v, -1, &h)));
    SQInteger val = 0;
    sq_getinteger(v, -1, &val);
    EXPECT_EQ(val, 9);
    sq_pop(v, 1);
    sq_getclass(v, -1);
    EXPECT_EQ(sq_gettype(v, -1), OT_CLASS);
    sq_pop(v, 1);
    EXPECT_EQ(released, 0);
    sq_pop(v, 3); // instance, class, root
    EXPECT_EQ(released, 1);
}

TEST_F(SquirrelApi, WeakReferencesAndCycles) {
    sq_newtable(v);
    sq_weakref(v, -1);
    EXPECT_EQ(sq_gettype(v, -1), OT_WEAKREF);
    sq_remove(v, -2); // drop the table
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getweakrefval(v, -1)));
    EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
    sq_pop(v, 2);
    // a cycle of user data is freed by the collector, and its hook runs
    g_hookCalls = 0;
    // The two tables hold each other, and b also holds the user data. Once mk returns, reference
    // counting alone cannot free them.
    ASSERT_TRUE(Run("function mk(u) { local a = {}; local b = { a = a, u = u }; a.b <- b; }"));
    int* p = (int*)sq_newuserdata(v, sizeof(int));
    *p = 1234;
    sq_setreleasehook(v, -1, CountingHook);
    sq_pushroottable(v);
    sq_pushstring(v, "mk", -1);
    sq_get(v, -2);
    sq_pushroottable(v);
    sq_push(v, -4);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 2, SQFalse, SQFalse)));
    // Drops the closure, the root table and the stack's own reference to the user data, leaving
    // the cycle as its sole holder.
    sq_pop(v, 3);
    EXPECT_EQ(g_hookCalls, 0);
    EXPECT_GE(sq_collectgarbage(v), 2);
    EXPECT_EQ(g_hookCalls, 1);
}

TEST_F(SquirrelApi, BindEnvAndFreeVariables) {
    ASSERT_TRUE(Run("function who() { return name; } env <- { name = \"env\" };"
                    "function mk() { local n = 1; return function() { return n; }; }"));
    sq_pushroottable(v);
    sq_pushstring(v, "who", -1);
    sq_get(v, -2);
    sq_pushstring(v, "env", -1);
    sq_get(v, -3);
    HSQOBJECT env;
    sq_getstackobj(v, -1, &env);
    SQUnsignedInteger before = sq_getrefcount(v, &env);
    // Pops the environment and pushes a new closure bound to it; the original stays below. The
    // count falls by one as the stack slot goes and the new closure adds no strong reference.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_bindenv(v, -2)));
    // the environment is held weakly
    EXPECT_EQ(sq_getrefcount(v, &env), before - 1);
    // The root table is passed as `this`, but the bound environment takes its place, so `name` is
    // found in env.
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse)));
    const SQChar* s = "";
    sq_getstring(v, -1, &s);
    EXPECT_STREQ(s, "env");
    sq_pop(v, 3);
    sq_pushstring(v, "mk", -1);
    sq_get(v, -2);
    sq_pushroottable(v);
    sq_call(v, 1, SQTrue, SQFalse);
    SQUnsignedInteger np = 0, nf = 0;
    // The one parameter is the hidden `this`; the one free variable is the captured n.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getclosureinfo(v, -1, &np, &nf)));
    EXPECT_EQ(np, 1u);
    EXPECT_EQ(nf, 1u);
    // Returns the variable's name and also pushes its value, which has to be popped before the new
    // value is pushed.
    const SQChar* name = sq_getfreevariable(v, -1, 0);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "n");
    sq_pop(v, 1);
    sq_pushinteger(v, 77);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_setfreevariable(v, -2, 0)));
    sq_pushroottable(v);
    sq_call(v, 1, SQTrue, SQFalse);
    SQInteger r = 0;
    sq_getinteger(v, -1, &r);
    EXPECT_EQ(r, 77);
    sq_settop(v, 0);
}

TEST_F(SquirrelApi, ForeignPointerAndThreadsShareTheRoot) {
    int marker = 0;
    sq_setforeignptr(v, &marker);
    EXPECT_EQ(sq_getforeignptr(v), &marker);
    HSQUIRRELVM t = sq_newthread(v, 64);
    EXPECT_EQ(sq_gettype(v, -1), OT_THREAD);
    sq_pushroottable(v);
    sq_pushroottable(t);
    HSQOBJECT a, b;
    sq_getstackobj(v, -1, &a);
    sq_getstackobj(t, -1, &b);
    EXPECT_EQ(a._unVal.pTable, b._unVal.pTable);
    // The thread's stack is cleared first: the pop on v below drops the thread object, and t must
    // not be used after that.
    sq_pop(t, 1);
    sq_pop(v, 2);
    EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_IDLE);
}

} // namespace

namespace {

// The result of sq_suspendvm must be returned as it is, since that value tells the VM to stop here
// instead of finishing the call.
SQInteger SuspendNative(HSQUIRRELVM v) {
    return sq_suspendvm(v);
}

// Opens and closes a VM of its own instead of using the fixture. The script stops inside pause(),
// the host reads what it was given, and then resumes it with an answer.
TEST(SquirrelThreads, HostSuspendsAndWakesAVm) {
    HSQUIRRELVM v = sq_open(256);
    sq_pushroottable(v);
    sq_pushstring(v, "pause", -1);
    sq_newclosure(v, SuspendNative, 0);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    const char* src = "local got = pause(10); return got * 2;";
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "t", SQFalse)));
    sq_pushroottable(v);
    // The call succeeds even though the script has not finished; the VM's state tells a suspension
    // from a normal return.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse)));
    EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_SUSPENDED);
    SQInteger r = 0;
    sq_getinteger(v, -1, &r);
    EXPECT_EQ(r, 10); // what the script passed to pause()
    sq_pop(v, 1);
    sq_pushinteger(v, 21);
    // The first flag makes the 21 on top of the stack the result of pause(), and the second asks
    // for the script's return value, 21 * 2 = 42.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_wakeupvm(v, SQTrue, SQTrue, SQFalse, SQFalse)));
    sq_getinteger(v, -1, &r);
    EXPECT_EQ(r, 42);
    EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_IDLE);
    // The script has run to its end, so there is nothing left to resume and the wake-up is
    // refused.
    EXPECT_TRUE(SQ_FAILED(sq_wakeupvm(v, SQFalse, SQFalse, SQFalse, SQFalse)));
    sq_close(v);
}

} // namespace
