// C API: the caller, names and hashes of values, unreachable objects, the native debug hook, the
// version, typeof, thrown objects, locals with outer variables, raw access errors and generators
// resumed by the host.
#include "SquirrelFixture.h"

#include <vector>

namespace {

// Filled by the natives NameCaller and ListLocals, whose results the tests can only see here.
// SetUp does not reset it, so text left by one test would show up in the next.
std::string g_seen;

// Names the function that called the native: sq_getcallee, then sq_getclosurename.
SQInteger NameCaller(HSQUIRRELVM vm) {
    // Both calls push on success: first the calling closure, then its name. A failure is handed on
    // as SQ_ERROR, which makes the sq_call that started the native fail too.
    if (SQ_FAILED(sq_getcallee(vm))) return SQ_ERROR;
    if (SQ_FAILED(sq_getclosurename(vm, -1))) return SQ_ERROR;
    const SQChar* name = "(null)";
    // A function without a name gets null pushed instead of a string. sq_getstring then fails
    // without writing, so the preset "(null)" stays.
    sq_getstring(vm, -1, &name);
    g_seen += name;
    g_seen += ";";
    return 0;
}

TEST_F(SquirrelApi, CalleeAndClosureNames) {
    RegisterNative("namecaller", NameCaller);
    // The call inside outer appends "outer;". The second comes from a function expression that was
    // never given a name and appends "(null);".
    ASSERT_TRUE(Run("function outer() { namecaller(); } outer(); (function() { namecaller(); })();"));
    EXPECT_EQ(g_seen, "outer;(null);");
    // called straight from the host there is no script function below the native
    g_seen.clear();
    sq_pushroottable(v);
    sq_pushstring(v, "namecaller", -1);
    sq_get(v, -2);
    sq_pushroottable(v);
    // The failed call pops its one argument, the root table, but leaves the closure on top, which
    // is why the name can be read at -1 just below.
    EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse)));
    EXPECT_EQ(LastError(), "no closure in the calls stack");
    EXPECT_TRUE(SQ_SUCCEEDED(sq_getclosurename(v, -1)));
    const SQChar* name = "";
    sq_getstring(v, -1, &name);
    EXPECT_STREQ(name, "namecaller");
    sq_pop(v, 1);
    sq_pushinteger(v, 3);
    EXPECT_TRUE(SQ_FAILED(sq_getclosurename(v, -1)));
    EXPECT_EQ(LastError(), "the target is not a closure");
    sq_settop(v, 0);
}

TEST_F(SquirrelApi, HashesAreTheTableHashes) {
    // Integers and booleans hash to their own value cut to 32 bits, so -1 gives 0xFFFFFFFF and
    // true gives 1.
    struct Case {
        const char* expr;
        SQHash hash;
    } cases[] = {{"5", 5u}, {"-1", 0xFFFFFFFFu}, {"true", 1u}, {"false", 0u}};
    for (const Case& c : cases) {
        std::string src = std::string("h <- ") + c.expr + ";";
        ASSERT_TRUE(Run(src.c_str()));
        HSQOBJECT o = RootSlot("h");
        // RootSlot leaves the stack as it found it, and sq_gethash works on a stack index, so the
        // object has to be pushed again.
        sq_pushobject(v, o);
        EXPECT_EQ(sq_gethash(v, -1), c.hash) << c.expr;
        sq_pop(v, 1);
    }
    // equal strings hash alike; an object keeps its hash and differs from another object's
    ASSERT_TRUE(Run("s1 <- \"key\"; s2 <- \"k\" + \"ey\"; t1 <- {}; t2 <- {};"));
    std::vector<SQHash> h;
    // t1 is listed twice on purpose: h[2] and h[3] are two readings of one table, h[4] is the
    // other table, and h[0] and h[1] are the two strings.
    for (const char* n : {"s1", "s2", "t1", "t1", "t2"}) {
        HSQOBJECT o = RootSlot(n);
        sq_pushobject(v, o);
        h.push_back(sq_gethash(v, -1));
        sq_pop(v, 1);
    }
    EXPECT_EQ(h[0], h[1]);
    EXPECT_EQ(h[2], h[3]);
    EXPECT_NE(h[2], h[4]);
}

// Number of release hook calls. It is global because the hook gets only the user data's pointer
// and size, and the test resets it before dropping the object.
int g_freed = 0;
SQInteger CountFree(SQUserPointer, SQInteger) {
    g_freed++;
    return 1;
}

TEST_F(SquirrelApi, ResurrectUnreachableHandsBackCycles) {
    // With no unreachable objects the call still succeeds, but pushes null rather than an empty
    // array.
    EXPECT_TRUE(SQ_SUCCEEDED(sq_resurrectunreachable(v)));
    EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
    sq_pop(v, 1);
    // a table that holds itself and a user data with a release hook, then dropped by the script
    sq_pushroottable(v);
    sq_pushstring(v, "probe", -1);
    sq_newuserdata(v, 4);
    // The hook must be set while the user data is on top, since sq_newslot pops both key and
    // value.
    sq_setreleasehook(v, -1, CountFree);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    g_freed = 0;
    // After the delete, only the table refers to the user data. The table in turn is held by its
    // own self slot once the local is gone, so reference counting frees neither and the hook has
    // not run yet.
    ASSERT_TRUE(Run("local t = { name = \"lost\", data = probe }; t.self <- t; delete probe;"));
    EXPECT_EQ(g_freed, 0);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_resurrectunreachable(v)));
    ASSERT_EQ(sq_gettype(v, -1), OT_ARRAY);
    SQInteger tables = 0, userdata = 0;
    // Counting by type keeps the test independent of the order of the array. Each round replaces
    // the pushed index with the element and then pops it.
    for (SQInteger i = 0; i < sq_getsize(v, -1); i++) {
        sq_pushinteger(v, i);
        sq_get(v, -2);
        tables += sq_gettype(v, -1) == OT_TABLE;
        userdata += sq_gettype(v, -1) == OT_USERDATA;
        sq_pop(v, 1);
    }
    EXPECT_EQ(tables, 1);
    EXPECT_EQ(userdata, 1);
    // the array keeps them alive; once it goes they are garbage again
    EXPECT_EQ(sq_collectgarbage(v), 0);
    EXPECT_EQ(g_freed, 0);
    sq_pop(v, 1);
    // Popping the array removes the last outside reference, but the table still holds itself. It
    // takes a collection to break the cycle, and that releases the user data exactly once.
    EXPECT_GT(sq_collectgarbage(v), 0);
    EXPECT_EQ(g_freed, 1);
}

// One hook call, with its strings copied so that they can be compared after the script has
// finished.
struct HookEvent {
    SQInteger type;
    std::string src, func, level0;
    SQInteger line;
};
std::vector<HookEvent> g_events;

void NativeHook(HSQUIRRELVM vm, SQInteger type, const SQChar* src, SQInteger line,
                const SQChar* func) {
    HookEvent e{type, src ? src : "(null)", func ? func : "(null)", "", line};
    SQStackInfos si;
    // If the frame cannot be read, level0 stays empty and the later comparison with func shows it.
    if (SQ_SUCCEEDED(sq_stackinfos(vm, 0, &si))) e.level0 = si.funcname;
    g_events.push_back(e);
}

TEST_F(SquirrelApi, NativeDebugHookSeesWhatTheScriptHookSees) {
    // This has to come before compiling, because line information is generated by the compiler and
    // a function compiled without it reports no line events.
    sq_enabledebuginfo(v, SQTrue);
    ASSERT_TRUE(Run("events <- [];"
                    "function scripthook(type, src, line, func) {"
                    "  ::events.append(type.tochar() + line + \" \" + src + \" \" + func); }"));
    const char* src = "function f(a) {\n"
                      "  local b = a + 1;\n"
                      "  return b;\n"
                      "}\n"
                      "function g() { yield f(1); }\n"
                      "foreach (v in g()) f(v);\n";
    // The compiled closure stays at the bottom of the stack for the whole comparison. Each sq_call
    // pops only the root table, so the same function runs three times: with the native hook, with
    // none and with the script hook.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "hook.nut", SQTrue)));
    // the native hook, with no frame of its own: level 0 is the function it reports
    sq_setnativedebughook(v, NativeHook);
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue)));
    sq_setnativedebughook(v, nullptr);
    std::vector<std::string> native;
    for (const HookEvent& e : g_events) {
        native.push_back(std::string(1, (char)e.type) + std::to_string(e.line) + " " + e.src + " " +
                         e.func);
        EXPECT_EQ(e.level0, e.func);
    }
    // Without a minimum, two empty lists would count as equal further down.
    ASSERT_GT(native.size(), 8u);
    // cleared, it is not called
    g_events.clear();
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue)));
    EXPECT_TRUE(g_events.empty());
    // the script hook sees the same events
    sq_pushobject(v, RootSlot("scripthook"));
    // sq_setdebughook takes the closure from the top of the stack and pops it. Null, as pushed
    // after the run, switches the hook off.
    sq_setdebughook(v);
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue)));
    sq_pushnull(v);
    sq_setdebughook(v);
    HSQOBJECT events = RootSlot("events");
    sq_pushobject(v, events);
    // Must hold before the loop, which indexes both lists by the same i.
    ASSERT_EQ(sq_getsize(v, -1), (SQInteger)native.size());
    for (size_t i = 0; i < native.size(); i++) {
        sq_pushinteger(v, (SQInteger)i);
        sq_get(v, -2);
        const SQChar* e = "";
        sq_getstring(v, -1, &e);
        EXPECT_EQ(native[i], e) << i;
        sq_pop(v, 1);
    }
    sq_pop(v, 1);
    // setting one kind of hook removes the other
    g_events.clear();
    sq_setnativedebughook(v, NativeHook);
    sq_pushobject(v, RootSlot("scripthook"));
    sq_setdebughook(v);
    // The script runs with the script hook set and removes it itself at the end. Had the native
    // hook survived, g_events would have entries.
    ASSERT_TRUE(Run("events.clear(); setdebughook(null);"));
    EXPECT_TRUE(g_events.empty());
    // threads take the hook of the VM that made them
    sq_setnativedebughook(v, NativeHook);
    // The order matters: the hook is set on v first and the thread created after it. The thread is
    // also pushed on v's stack, which keeps it alive until the final sq_settop.
    HSQUIRRELVM th = sq_newthread(v, 64);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(th, "return 1", 8, "thread.nut", SQTrue)));
    sq_pushroottable(th);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(th, 1, SQFalse, SQTrue)));
    // Stops the test here if nothing was recorded, since back() on an empty vector is undefined.
    ASSERT_FALSE(g_events.empty());
    EXPECT_EQ(g_events.back().src, "thread.nut");
    sq_setnativedebughook(v, nullptr);
    sq_settop(v, 0);
}

TEST_F(SquirrelApi, VersionIsThreeZeroFour) {
    EXPECT_EQ(sq_getversion(), 304);
    EXPECT_EQ(sq_getversion(), SQUIRREL_VERSION_NUMBER);
    // RootSlot returns a handle without adding a reference. It stays valid because the root table
    // still holds the value.
    HSQOBJECT n = RootSlot("_versionnumber_");
    EXPECT_EQ(sq_objtointeger(&n), 304);
    HSQOBJECT s = RootSlot("_version_");
    EXPECT_STREQ(sq_objtostring(&s), SQUIRREL_VERSION);
}

TEST_F(SquirrelApi, TypeofAsksTheMetamethod) {
    // setdelegate returns the table it was called on, so the result can be assigned directly.
    ASSERT_TRUE(Run("plain <- {}; custom <- {}.setdelegate({ _typeof = function() { return \"mine\"; } });"
                    "bad <- {}.setdelegate({ _typeof = function() { throw \"no type\"; } });"));
    struct Case {
        const char* slot;
        const char* type;
    } cases[] = {{"plain", "table"}, {"custom", "mine"}, {"_version_", "string"}};
    for (const Case& c : cases) {
        sq_pushobject(v, RootSlot(c.slot));
        ASSERT_TRUE(SQ_SUCCEEDED(sq_typeof(v, -1))) << c.slot;
        const SQChar* t = "";
        sq_getstring(v, -1, &t);
        EXPECT_STREQ(t, c.type);
        // sq_typeof pushes the type name above the object, so both are popped. When it fails it
        // pushes nothing, and the check after the loop finds only the object left.
        sq_pop(v, 2);
    }
    sq_pushobject(v, RootSlot("bad"));
    EXPECT_TRUE(SQ_FAILED(sq_typeof(v, -1)));
    EXPECT_EQ(LastError(), "no type");
    EXPECT_EQ(sq_gettop(v), 1);
    sq_pop(v, 1);
}

SQInteger ThrowTable(HSQUIRRELVM vm) {
    sq_newtable(vm);
    sq_pushstring(vm, "code", -1);
    sq_pushinteger(vm, 42);
    sq_newslot(vm, -3, SQFalse);
    SQInteger top = sq_gettop(vm);
    SQRESULT r = sq_throwobject(vm);
    EXPECT_EQ(sq_gettop(vm), top - 1); // the object is popped
    // The result of sq_throwobject has to be returned by the native, as that is what tells the VM
    // to raise the stored object.
    return r;
}

TEST_F(SquirrelApi, ThrowObjectRaisesAnyValue) {
    RegisterNative("throwtable", ThrowTable);
    // The catch receives the table itself, not a text, so e.code gives 42. Run succeeds because
    // the error never leaves the script.
    ASSERT_TRUE(Run("try { throwtable(); } catch (e) { caught <- e.code; }"));
    HSQOBJECT c = RootSlot("caught");
    EXPECT_EQ(sq_objtointeger(&c), 42);
}

// Reads every local of the script function that called it: outer variables come first.
SQInteger ListLocals(HSQUIRRELVM vm) {
    const SQChar* name;
    // Level 0 is this native, so level 1 is its caller. Each hit pushes the value and returns its
    // name; past the last one it returns null and pushes nothing, which ends the loop with the
    // stack balanced.
    for (SQUnsignedInteger i = 0; (name = sq_getlocal(vm, 1, i)); i++) {
        sq_tostring(vm, -1);
        const SQChar* val = "";
        sq_getstring(vm, -1, &val);
        g_seen += std::string(name) + "=" + val + " ";
        // Removes both the local's value and the string that sq_tostring pushed above it.
        sq_pop(vm, 2);
    }
    return 0;
}

TEST_F(SquirrelApi, GetLocalListsOuterVariablesFirst) {
    RegisterNative("listlocals", ListLocals);
    g_seen.clear();
    ASSERT_TRUE(Run("local up = \"u\"; local other = 2;"
                    "function inner(p) { local q = p + other; listlocals(); return up; }"
                    "inner(1);"));
    // Outer variables follow their first use inside inner, not their declaration: other is read in
    // the first statement and up only in the return. The expected prefix is 13 characters long,
    // and q is 1 + 2 = 3.
    EXPECT_EQ(g_seen.substr(0, 13), "other=2 up=u ");
    EXPECT_NE(g_seen.find(" p=1 "), std::string::npos);
    EXPECT_NE(g_seen.find(" q=3 "), std::string::npos);
    EXPECT_EQ(sq_getlocal(v, 0, 0), nullptr); // no call is running
    g_seen.clear(); // the names test reads it from empty
}

TEST_F(SquirrelApi, RawAccessErrors) {
    ASSERT_TRUE(Run("arr <- [1]; class C { f = 1; } inst <- C(); tbl <- {};"));
    struct Case {
        const char* slot;
        const char* key; // script literal; "" for none
        const char* error;
    } gets[] = {{"arr", "\"x\"", "invalid index type for an array"},
                {"arr", "5", "the index doesn't exist"},
                {"tbl", "\"x\"", "the index doesn't exist"},
                {"inst", "\"nope\"", "the index doesn't exist"},
                {"_version_", "1", "rawget works only on array/table/instance and class"}};
    for (const Case& c : gets) {
        // Letting the script assign the key means that one table of cases can hold keys of
        // different types.
        std::string src = std::string("k <- ") + c.key + ";";
        ASSERT_TRUE(Run(src.c_str()));
        sq_pushobject(v, RootSlot(c.slot));
        sq_pushobject(v, RootSlot("k"));
        EXPECT_TRUE(SQ_FAILED(sq_rawget(v, -2))) << c.slot << " " << c.key;
        EXPECT_EQ(LastError(), c.error);
        EXPECT_EQ(sq_gettop(v), 1); // the key is popped
        sq_pop(v, 1);
    }
    // a field set on a class that has instances is dropped without an error
    sq_pushobject(v, RootSlot("C"));
    sq_pushstring(v, "late", -1);
    sq_pushinteger(v, 1);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_rawset(v, -3)));
    sq_pushstring(v, "late", -1);
    EXPECT_TRUE(SQ_FAILED(sq_rawget(v, -2)));
    // null keys
    sq_pushnull(v);
    sq_pushinteger(v, 1);
    EXPECT_TRUE(SQ_FAILED(sq_rawset(v, -3)));
    EXPECT_EQ(LastError(), "null key");
    sq_pushnull(v);
    sq_pushinteger(v, 1);
    sq_pushnull(v);
    // sq_newmember expects key, value and attributes on top, which puts the class at -4. That
    // holds because the failed rawset before it popped its own key and value.
    EXPECT_TRUE(SQ_FAILED(sq_newmember(v, -4, SQFalse)));
    EXPECT_EQ(LastError(), "null key");
    sq_settop(v, 0);
}

TEST_F(SquirrelApi, GeneratorsResumedByTheHost) {
    ASSERT_TRUE(Run("function gen() { yield 1; yield 2; } g <- gen();"));
    sq_pushobject(v, RootSlot("g"));
    for (SQInteger expect : {1, 2}) {
        // The generator must be on top when resumed. The yielded value lands above it, so popping
        // one value makes it ready for the next round.
        ASSERT_TRUE(SQ_SUCCEEDED(sq_resume(v, SQTrue, SQFalse)));
        SQInteger got = 0;
        sq_getinteger(v, -1, &got);
        EXPECT_EQ(got, expect);
        sq_pop(v, 1);
    }
    // The two yields are used up, so this resume succeeds with null, the result of a function that
    // ends without a return. Only the resume after that finds a dead generator.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_resume(v, SQTrue, SQFalse))); // runs to the end
    EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
    sq_pop(v, 1);
    EXPECT_TRUE(SQ_FAILED(sq_resume(v, SQTrue, SQFalse)));
    EXPECT_EQ(LastError(), "resuming dead generator");
    sq_pop(v, 1);
    sq_pushinteger(v, 1);
    EXPECT_TRUE(SQ_FAILED(sq_resume(v, SQTrue, SQFalse)));
    EXPECT_EQ(LastError(), "only generators can be resumed");
    sq_pop(v, 1);
}

// Generators resuming generators are frames of one execution: a chain deeper than the native
// stack could follow stops where calls stop, with the same catchable error.
TEST_F(SquirrelApi, GeneratorChainsStopWhereCallsStop) {
    // Each level of chain or resumer resumes the next, so n is the nesting depth. run turns an
    // error into its text, leaving either "bottom" or the message in the slot. In rec the + 0
    // leaves work to do after the call, so it cannot become a tail call and every level keeps its
    // frame.
    ASSERT_TRUE(Run("function chain(n) { if (n > 0) { foreach (v in chain(n - 1)) yield v; }\n"
                    "  else yield \"bottom\"; }\n"
                    "function resumer(n) { if (n > 0) { local g = resumer(n - 1); yield resume g; }\n"
                    "  else yield \"bottom\"; }\n"
                    "function rec(n) { return n > 0 ? rec(n - 1) + 0 : \"bottom\"; }\n"
                    "function run(f, n) { try { return f(n); } catch (e) { return e; } }\n"
                    "deepForeach <- run(function(n) { local r; foreach (v in chain(n)) r = v; return r; }, 5000);\n"
                    "deepResume <- run(function(n) { return resume resumer(n); }, 5000);\n"
                    "tooDeepForeach <- run(function(n) { local r; foreach (v in chain(n)) r = v; return r; }, 200000);\n"
                    "tooDeepResume <- run(function(n) { return resume resumer(n); }, 200000);\n"
                    "tooDeepCall <- run(rec, 200000);\n"));
    for (const char* slot : {"deepForeach", "deepResume"}) {
        HSQOBJECT o = RootSlot(slot);
        EXPECT_STREQ(sq_objtostring(&o), "bottom") << slot;
    }
    HSQOBJECT call = RootSlot("tooDeepCall");
    // sq_objtostring gives no text for other types, so the type is checked before the strings are
    // compared.
    ASSERT_EQ(sq_type(call), OT_STRING);
    EXPECT_STRNE(sq_objtostring(&call), "bottom");
    for (const char* slot : {"tooDeepForeach", "tooDeepResume"}) {
        HSQOBJECT o = RootSlot(slot);
        ASSERT_EQ(sq_type(o), OT_STRING) << slot;
        // Compared with the text plain recursion produced rather than a fixed message, so the test
        // requires the same limit error without depending on its wording.
        EXPECT_STREQ(sq_objtostring(&o), sq_objtostring(&call)) << slot;
    }
}

} // namespace
