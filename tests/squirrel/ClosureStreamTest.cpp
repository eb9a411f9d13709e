// Compiled closures as Squirrel 3.0 closure streams: what our compiler writes reads back and runs
// the same; streams laid out as the 3.0 compiler writes them (built here byte by byte) load and run
// with 3.0's semantics; damaged streams are refused, and what loads but misbehaves at run time
// fails with a script error, never a crash.
#include "ClosureStreamBuilder.h"
#include "squirrel.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace sqstream;

// Compiles, writes, reads back and runs closures inside one VM per test, and compares text. The VM
// calls back through plain functions, so printed output and hook events collect in two globals
// that SetUp clears. A written Buffer is read back through its own position, which has to be
// rewound before a second read. Hand-built functions go through Build, Load, sq_call and Describe.
// Run returns one string for all three outcomes, with a prefix for a refused stream and for a
// script error, so tables of cases need only compare strings.
std::string g_out;

// Appends, so the text of several print calls adds up until g_out is cleared. One call contributes
// at most 511 characters, since vsnprintf cuts the text to the buffer. It is installed as both the
// print and the error function, so error output lands in the same string.
void Capture(HSQUIRRELVM, const SQChar* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    g_out += buf;
}

// Serves as the target of WriteBuf and the source of ReadBuf. Writing does not move pos, so a
// buffer just filled can be read from its start. limit caps what a reader may see without changing
// bytes, which lets one buffer play every truncated length; the default means no cap.
struct Buffer {
    std::vector<unsigned char> bytes;
    size_t pos = 0;
    size_t limit = SIZE_MAX;
};

// Returning the full size tells the VM that the whole block was written; this writer has no
// failure path.
SQInteger WriteBuf(SQUserPointer up, SQUserPointer data, SQInteger size) {
    Buffer* b = (Buffer*)up;
    b->bytes.insert(b->bytes.end(), (unsigned char*)data, (unsigned char*)data + size);
    return size;
}

SQInteger ReadBuf(SQUserPointer up, SQUserPointer data, SQInteger size) {
    Buffer* b = (Buffer*)up;
    size_t end = std::min(b->bytes.size(), b->limit);
    // A request that does not fit fails as a whole with -1 and leaves pos where it was; there are
    // no short reads. With limit 10 and pos 8, a read of 4 fails although 2 bytes remain.
    if (b->pos + (size_t)size > end) return -1;
    memcpy(data, b->bytes.data() + b->pos, (size_t)size);
    b->pos += (size_t)size;
    return size;
}

// What the debug hook saw: "c", "r", "l<line>" events of script functions.
std::string g_hooklog;

SQInteger RecordHook(HSQUIRRELVM v) {
    SQInteger event = 0, line = 0;
    const SQChar* name = "";
    sq_getinteger(v, 2, &event);
    sq_getinteger(v, 4, &line);
    // The name slot may hold something other than a string; name then stays empty and the entry
    // shows the event alone.
    if (sq_gettype(v, 5) == OT_STRING) sq_getstring(v, 5, &name);
    g_hooklog += (char)event;
    if (event == 'l') g_hooklog += std::to_string(line);
    g_hooklog += std::string(name) + " ";
    return 0;
}

// The loop sums 0 to 9 times 2.5, which is 112.5, and the do loop adds 1 twice to pass 114, giving
// 114.5. The other statements put generators, exceptions, closures, inheritance, tail calls,
// varargs and bit operations into one stream, and the single print makes a wrong result in one of
// them visible.
const char* kScript = R"(
local total = 0;
for (local i = 0; i < 10; i++) total += i * 2.5;
local t = { name = "stream", list = [1, 2, 3] };
function fmt(a, b = "!") { return a + b; }
class K { v = 3; function get() { return v * 2; } }
class L extends K { </ tag = "l" /> w = 1; function get() { return base.get() + w; } }
function gen() { yield 1; yield 2; }
local s = "";
foreach (x in gen()) s += x;
try { throw "caught"; } catch (e) { s += e; }
local counter = function() { local n = 0; return function() { return ++n; }; }();
counter();
function tail(n, acc) { if (n == 0) return acc; return tail(n - 1, acc + n); }
function va(first, ...) { return first + vargv.len(); }
local bits = (0x0f << 4) | 3, cmp = (1 <=> 2), ush = -16 >>> 28;
do { total += 1; } while (total < 114);
print(total + " " + t.name + " " + t.list.len() + " " + fmt("hi") + " " + K().get() + " " + s +
      " " + counter() + " " + (0x7fffffff + 1) + " " + L().get() + " " + tail(100, 0) + " " +
      va(10, 1, 2) + " " + bits + " " + cmp + " " + ush + "\n");
)";

// Some values worked out: s collects 1, 2 and "caught"; counter() has already run once, so it
// gives 2; 0x7fffffff + 1 wraps round in 32 bits; L().get() is 6 + 1; tail sums 1 to 100; (15 <<
// 4) | 3 is 243; -16 >>> 28 leaves the top four bits, 15.
const char* kScriptOutput =
    "114.5 stream 3 hi! 6 12caught 2 -2147483648 7 5050 12 243 -1 15\n";

// Gives each test its own VM. The helpers keep a stack discipline that the tests rely on: Compile,
// Run and RunCode leave the stack as they found it, while a successful Load leaves the closure for
// the caller to pop.
class ClosureStream : public ::testing::Test {
protected:
    // The two logs are globals and outlive a test, so they are emptied here, or the text of an
    // earlier test would show up in this one.
    void SetUp() override {
        v = sq_open(1024);
        g_out.clear();
        g_hooklog.clear();
        sq_setprintfunc(v, Capture, Capture);
    }
    // Closing the VM also drops whatever a test left on its stack, so a test that stops at a
    // failed ASSERT needs no cleanup of its own.
    void TearDown() override { sq_close(v); }
    // Expects the closure on top of the stack and passes the root table as `this`, the one
    // argument counted in the call. g_out is cleared first, so the result holds the output of this
    // run alone. The caller still has to pop the closure.
    std::string RunTop() {
        g_out.clear();
        sq_pushroottable(v);
        EXPECT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse))); // leaves the closure
        return g_out;
    }
    // Returns the closure stream of src and drops the closure itself. The stream is ready to be
    // read from position 0.
    Buffer Compile(const char* src, bool debuginfo = false) {
        // The flag acts on compilation, so it must be set before sq_compilebuffer. It is put back
        // to false below, so that a later compilation in the same test does not inherit it.
        sq_enabledebuginfo(v, debuginfo);
        Buffer buf;
        EXPECT_TRUE(
            SQ_SUCCEEDED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "s", SQFalse)));
        EXPECT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v, WriteBuf, &buf)));
        sq_pop(v, 1);
        sq_enabledebuginfo(v, SQFalse);
        return buf;
    }
    // Loads bytes; on success the closure is left on the stack.
    bool Load(const std::vector<uint8_t>& bytes, std::string* err = nullptr) {
        // Reads from a private copy whose position starts at 0, so the same vector can be loaded
        // again and again.
        Buffer b;
        b.bytes.assign(bytes.begin(), bytes.end());
        SQInteger top = sq_gettop(v);
        if (SQ_SUCCEEDED(sq_readclosure(v, ReadBuf, &b))) return true;
        // A refused stream must leave nothing behind on the stack. Since the check sits here, each
        // refusal that goes through Load is tested for it.
        EXPECT_EQ(sq_gettop(v), top);
        if (err) {
            const SQChar* msg = "?";
            // This pushes the error value, which is why it is popped again below. If the value is
            // not a string, the text stays "?".
            sq_getlasterror(v);
            sq_getstring(v, -1, &msg);
            *err = msg;
            sq_pop(v, 1);
        }
        return false;
    }
    // The value at idx as text; arrays as [a,b,...].
    std::string Describe(SQInteger idx) {
        // Turns a negative index into an absolute one, because the pushes below would shift what
        // it refers to. With five values on the stack, -1 becomes 5 and keeps naming the same
        // value.
        if (idx < 0) idx = sq_gettop(v) + idx + 1;
        switch (sq_gettype(v, idx)) {
        case OT_NULL:
            return "null";
        case OT_BOOL: {
            SQBool b;
            sq_getbool(v, idx, &b);
            return b ? "true" : "false";
        }
        case OT_ARRAY: {
            std::string s = "[";
            // sq_get replaces the pushed index with the element, so -1 names the element in the
            // recursive call and one pop restores the stack. Elements that are arrays themselves
            // come out as nested brackets.
            for (SQInteger i = 0; i < sq_getsize(v, idx); i++) {
                sq_pushinteger(v, i);
                sq_get(v, idx);
                s += (i ? "," : "") + Describe(-1);
                sq_pop(v, 1);
            }
            return s + "]";
        }
        default: {
            // Pushes a new string with the text of the value. The characters belong to that
            // string, so they are copied into r before it is popped.
            sq_tostring(v, idx);
            const SQChar* s = "";
            sq_getstring(v, -1, &s);
            std::string r = s;
            sq_pop(v, 1);
            return r;
        }
        }
    }
    // Loads a hand-built stream and calls its closure with the root table as `this`: the
    // result as text, "error: ..." when it throws, "refused: ..." when it does not load.
    std::string Run(const Function& f) {
        // Three outcomes share one return string. A refused stream returns at once, as Load has
        // then left nothing on the stack; otherwise the closure stays below the result or the
        // error and is removed by the last pop.
        std::string err;
        if (!Load(Build(f), &err)) return "refused: " + err;
        sq_pushroottable(v);
        std::string r;
        // The result is asked for, so success leaves it on top of the closure, where Describe
        // reads it. After a failure there is no result to pop, only the error value pushed by
        // sq_getlasterror.
        if (SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse))) {
            r = Describe(-1);
            sq_pop(v, 1);
        } else {
            const SQChar* msg = "?";
            sq_getlasterror(v);
            sq_getstring(v, -1, &msg);
            r = std::string("error: ") + msg;
            sq_pop(v, 1);
        }
        sq_pop(v, 1);
        return r;
    }
    // Runs code that leaves its result in register 2 of a root function of 8 registers.
    std::string RunCode(const std::vector<Ins>& code, const std::vector<Value>& literals,
                        const std::vector<Function>& functions = {}) {
        // Registers 0 and 1 hold `this` and `vargv`, so 2 is the first one free for the code under
        // test.
        Function f = Main(8);
        f.literals = literals;
        f.functions = functions;
        f.code = code;
        // The 1 says that a value is returned and the 2 is its register. This is also the landing
        // place for a jump that skips the last instruction of the given code.
        f.code.push_back({RETURN, 1, 2});
        // NONE in the same operand returns without a value. The hand-made functions end this way
        // too, so that the code cannot run off its end.
        f.code.push_back({RETURN, NONE});
        return Run(f);
    }
    HSQUIRRELVM v = nullptr;
};

// ---- our compiler's closures --------------------------------------------------------------

TEST_F(ClosureStream, RoundTripBehavesLikeTheSource) {
    ASSERT_TRUE(
        SQ_SUCCEEDED(sq_compilebuffer(v, kScript, (SQInteger)strlen(kScript), "s", SQFalse)));
    Buffer buf;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v, WriteBuf, &buf)));
    ASSERT_GE(buf.bytes.size(), 2u);
    EXPECT_EQ(buf.bytes[0], 0xFA);
    EXPECT_EQ(buf.bytes[1], 0xFA);
    // sq_writeclosure left the original closure on the stack, so this runs the compiled function
    // itself, before any reading has taken place.
    std::string direct = RunTop();
    sq_pop(v, 1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_readclosure(v, ReadBuf, &buf)));
    // The reader must stop exactly at the end of the stream: bytes left over would mean that
    // writer and reader disagree about its length.
    EXPECT_EQ(buf.pos, buf.bytes.size());
    std::string loaded = RunTop();
    sq_pop(v, 1);
    EXPECT_EQ(direct, kScriptOutput);
    // Both runs are compared with the fixed text as well as with each other, so a mistake that
    // changes both in the same way is noticed too.
    EXPECT_EQ(loaded, direct);
    // writing the loaded closure gives the same bytes
    ASSERT_TRUE(SQ_SUCCEEDED(sq_readclosure(v, ReadBuf, &(buf.pos = 0, buf))));
    Buffer again;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v, WriteBuf, &again)));
    // Comparing bytes also covers what running cannot show, such as names and line records that
    // the script's output does not depend on.
    EXPECT_EQ(again.bytes, buf.bytes);
    sq_pop(v, 1);
}

// Runs the same source twice under the recording hook, once as compiled and once after a trip
// through a stream, and expects the same log. Debug information has to be on at compile time, or
// there would be no line events to compare.
TEST_F(ClosureStream, LinesAndDebugEventsSurviveTheStream) {
    const char* src = "function f(x) {\n  local y = x * 2\n  return y\n}\nlocal a = f(1)\n"
                      "local b = f(2)\nreturn a + b\n";
    auto events = [&](bool loaded) {
        Buffer buf = Compile(src, true);
        if (loaded) {
            EXPECT_TRUE(SQ_SUCCEEDED(sq_readclosure(v, ReadBuf, &buf)));
        } else {
            // The direct variant compiles once more because Compile keeps only the stream. After
            // either branch one closure is on top of the stack.
            sq_enabledebuginfo(v, SQTrue);
            sq_compilebuffer(v, src, (SQInteger)strlen(src), "s", SQFalse);
            sq_enabledebuginfo(v, SQFalse);
        }
        // The hook is set after compiling and loading, and sq_setdebughook takes the native
        // closure off the stack, so the script closure is on top again for the call.
        sq_newclosure(v, RecordHook, 0);
        sq_setdebughook(v);
        g_hooklog.clear();
        sq_pushroottable(v);
        EXPECT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse)));
        // Null as the hook turns it off, so the second use of the lambda starts without one. The
        // pop then removes the script closure.
        sq_pushnull(v);
        sq_setdebughook(v);
        sq_pop(v, 1);
        return g_hooklog;
    };
    std::string direct = events(false);
    EXPECT_EQ(direct, "cmain l1main l5main cf l2f l3f rf l6main cf l2f l3f rf l7main rmain ");
    EXPECT_EQ(events(true), direct);
}

TEST_F(ClosureStream, WithoutDebugInfoThereAreNoLineInstructions) {
    const char* src = "local a = 1\nlocal b = 2\nreturn a + b\n";
    // The two streams differ in the flag alone, so a difference in size comes from what the flag
    // adds.
    Buffer plain = Compile(src, false), traced = Compile(src, true);
    // three statements and the final forced line: four OP_LINE records of 8 bytes
    EXPECT_EQ(traced.bytes.size(), plain.bytes.size() + 4 * 8);
}

// Tries each length from 0 up to one byte short of the whole. Every cut must be reported as a
// failure and must leave the stack as it was.
TEST_F(ClosureStream, TruncatedStreamsFail) {
    Buffer buf = Compile(kScript);
    for (size_t n = 0; n < buf.bytes.size(); n++) {
        // A failed read leaves the position where it stopped, so it is rewound for each length.
        buf.pos = 0;
        buf.limit = n;
        SQInteger top = sq_gettop(v);
        ASSERT_TRUE(SQ_FAILED(sq_readclosure(v, ReadBuf, &buf))) << "length " << n;
        ASSERT_EQ(sq_gettop(v), top);
    }
}

TEST_F(ClosureStream, CorruptedStreamsNeverCrash) {
    Buffer good = Compile(kScript);
    // A fixed seed gives the same damage on every run, so a failing round can be repeated.
    uint32_t seed = 12345;
    int failed = 0;
    for (int round = 0; round < 400; round++) {
        Buffer bad = good;
        // Round 0 changes one byte, round 3 up to four; the same place may be hit twice, or a byte
        // replaced by its own value.
        for (int k = 0; k < 1 + round % 4; k++) {
            seed = seed * 1103515245u + 12345u;
            // Counting from 2 leaves the two tag bytes intact. Otherwise some rounds would be
            // turned away at the tag and would not reach the rest of the reader.
            size_t at = 2 + (seed >> 8) % (bad.bytes.size() - 2);
            seed = seed * 1103515245u + 12345u;
            bad.bytes[at] = (unsigned char)(seed >> 16);
        }
        if (SQ_FAILED(sq_readclosure(v, ReadBuf, &bad)))
            failed++;
        else
            sq_pop(v, 1); // a change that keeps the stream valid; it is not run
    }
    // Guards the loop against passing for nothing: if no damaged stream were refused, the damage
    // would not be reaching anything that is checked.
    EXPECT_GT(failed, 0);
    // a stream without the tag is refused at once
    Buffer wrong = good;
    wrong.bytes[0] = 0;
    EXPECT_TRUE(SQ_FAILED(sq_readclosure(v, ReadBuf, &wrong)));
}

// The inner function captures x, and a stream has room for the function but not for the captured
// value, so writing must fail rather than lose it.
TEST_F(ClosureStream, ClosuresWithFreeVariablesAreRefused) {
    const char* src = "local x = 1; return function() { return x; }";
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "s", SQFalse)));
    sq_pushroottable(v);
    // With the result kept, the inner closure is on top of the outer one, and it is the one handed
    // to the writer. sq_settop clears both at the end.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse)));
    Buffer buf;
    EXPECT_TRUE(SQ_FAILED(sq_writeclosure(v, WriteBuf, &buf)));
    sq_settop(v, 0);
}

TEST_F(ClosureStream, AClosureWithDefaultValuesIsWrittenWithoutThem) {
    // 3.0 writes the function only: the loaded closure's defaults are null
    const char* src = "return function(a, b = 5) { return [a, b]; }";
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "s", SQFalse)));
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse)));
    Buffer buf;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v, WriteBuf, &buf)));
    sq_settop(v, 0);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_readclosure(v, ReadBuf, &buf)));
    sq_pushroottable(v);
    sq_pushinteger(v, 1);
    // The count of 2 covers `this` and a, so b has to come from its default. The closure before
    // writing would have given 5 here.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 2, SQTrue, SQFalse)));
    EXPECT_EQ(Describe(-1), "[1,null]");
    sq_settop(v, 0);
}

// ---- streams laid out as the 3.0 compiler writes them ---------------------------------------

Function MakeLines() {
    // Four registers are plenty: 5 goes into register 2 and is multiplied by itself, giving 25.
    Function f = Main(4);
    // Each pair is a source line and the index of the instruction where it starts; 0, 2 and 4 are
    // the places of the first three LINE instructions.
    f.lines = {{1, 0}, {2, 2}, {3, 4}};
    f.code = {{LINE, 0, 1},         {LOADINT, 2, 5},   {LINE, 0, 2}, {MUL, 2, 2, 2},
              {LINE, 0, 3},         {RETURN, 1, 2},    {LINE, 0, 3}, {RETURN, NONE}};
    return f;
}

Function MakeGenerator() {
    // local sum = 0; foreach (v in g()) sum += v; return sum   with g yielding 1, 2, returning 4
    Function g;
    g.name = Str("g");
    g.generator = 1;
    g.stacksize = 3;
    // In YIELD, the second operand is the register with the value and the third the number of
    // registers to keep, here `this` and the value. The 4 is returned, not yielded, so foreach
    // does not add it and the sum is 1 + 2 = 3.
    g.code = {{LOADINT, 1, 1}, {YIELD, 1, 1, 2}, {LOADINT, 1, 2}, {YIELD, 1, 1, 2},
              {LOADINT, 1, 4}, {RETURN, 1, 1},   {RETURN, NONE}};
    Function f = Main(8);
    f.functions = {g};
    // FOREACH walks the generator in register 4 with three registers from 5 on, and ADD takes the
    // value from 6. Offsets count from the following instruction: FOREACH at 6 leaves for 7 + 3 =
    // 10, the RETURN, and JMP at 9 goes back to 10 - 4 = 6. POSTFOREACH carries the same 3 as the
    // FOREACH before it and shares its exit.
    f.code = {{CLOSURE, 2, 0},        {MOVE, 3, 0},         {CALL, 2, 2, 3, 1},
              {LOADINT, 3, 0},        {MOVE, 4, 2},         {LOADNULLS, 5, 3},
              {FOREACH, 4, 3, 5},     {POSTFOREACH, 4, 3, 5}, {ADD, 3, 6, 3},
              {JMP, 0, -4},           {RETURN, 1, 3},       {RETURN, NONE}};
    return f;
}

Function MakeClasses() {
    // class A { v = 3; </ a = 1 /> function get() { return v * 2; } static s = 9 }
    // class B extends A { function get() { return base.get() + 1; } }
    // return [B().get(), A.s, B() instanceof A, A.getattributes("get").a]
    Function aget;
    aget.name = Str("get");
    aget.stacksize = 3;
    aget.literals = {Str("v")};
    // GETK reads literal 0, "v", from register 0, which is `this`. With v at 3 the product is 6.
    aget.code = {{GETK, 1, 0, 0}, {LOADINT, 2, 2}, {MUL, 1, 2, 1}, {RETURN, 1, 1}, {RETURN, NONE}};
    Function bget;
    bget.name = Str("get");
    bget.stacksize = 3;
    bget.literals = {Str("get")};
    // The method is looked up in the base, but register 2 gets the current `this`, so A's get runs
    // on the B instance: 6, plus 1, is 7.
    bget.code = {{GETBASE, 1},   {GETK, 1, 0, 1}, {MOVE, 2, 0},   {CALL, 1, 1, 2, 1},
                 {LOADINT, 2, 1}, {ADD, 1, 2, 1}, {RETURN, 1, 1}, {RETURN, NONE}};
    Function f = Main(10);
    f.literals = {Str("v"), Str("get"), Str("s"), Str("a"), Str("getattributes")};
    f.functions = {aget, bget};
    // A -1 as the base register means no base class, and NONE means no attributes. NEWSLOTA takes
    // flags, class, key and value; with NS_ATTRIBUTES the attributes are read from the register
    // just below the key, so the table is built in 3 while the key is in 4. NS_STATIC makes s
    // readable from the class itself. PREPCALLK puts the method in one register and its `this` in
    // another, ready for CALL.
    f.code = {
        {NEWOBJ, 2, -1, NONE, NOT_CLASS}, // A
        {LOAD, 3, 0},
        {LOADINT, 4, 3},
        {NEWSLOTA, 0, 2, 3, 4},
        {NEWOBJ, 3, 0, 0, NOT_TABLE}, // attributes of get
        {LOAD, 4, 3},
        {LOADINT, 5, 1},
        {NEWSLOT, NONE, 3, 4, 5},
        {LOAD, 4, 1},
        {CLOSURE, 5, 0},
        {NEWSLOTA, NS_ATTRIBUTES, 2, 4, 5},
        {LOAD, 3, 2},
        {LOADINT, 4, 9},
        {NEWSLOTA, NS_STATIC, 2, 3, 4},
        {NEWOBJ, 3, 2, NONE, NOT_CLASS}, // B extends A
        {LOAD, 4, 1},
        {CLOSURE, 5, 1},
        {NEWSLOTA, 0, 3, 4, 5},
        {NEWOBJ, 4, 4, 0, NOT_ARRAY}, // the result
        {MOVE, 5, 0},
        {CALL, 5, 3, 5, 1}, // B()
        {PREPCALLK, 5, 1, 5, 6},
        {CALL, 5, 5, 6, 1},
        {APPENDARRAY, 4, 5, AAT_STACK},
        {GETK, 5, 2, 2},
        {APPENDARRAY, 4, 5, AAT_STACK},
        {MOVE, 5, 0},
        {CALL, 5, 3, 5, 1},
        {INSTANCEOF, 5, 2, 5},
        {APPENDARRAY, 4, 5, AAT_STACK},
        {PREPCALLK, 5, 4, 2, 6},
        {LOAD, 7, 1},
        {CALL, 5, 5, 6, 2},
        {GETK, 5, 3, 5},
        {APPENDARRAY, 4, 5, AAT_STACK},
        {RETURN, 1, 4},
        {RETURN, NONE},
    };
    return f;
}

Function MakeDefaults() {
    // local d = 7; local f = function(a, b = d) { return a + b; }; return f(1) * 10 + f(1, 2)
    Function fn;
    fn.name = Str("f");
    fn.params = {Str("this"), Str("a"), Str("b")};
    // Holds a register of the enclosing function, not a value. Main has 7 in register 2 when it
    // makes the closure, so b defaults to 7.
    fn.defaults = {2};
    fn.stacksize = 4;
    fn.code = {{ADD, 3, 2, 1}, {RETURN, 1, 3}, {RETURN, NONE}};
    Function f = Main(8);
    f.functions = {fn};
    // The argument count includes `this`: the call with 2 leaves b out and gives 1 + 7 = 8, the
    // call with 3 gives 1 + 2 = 3. So 8 * 10 + 3 = 83.
    f.code = {{LOADINT, 2, 7},    {CLOSURE, 3, 0},   {MOVE, 4, 0},      {LOADINT, 5, 1},
              {CALL, 4, 3, 4, 2}, {MOVE, 5, 0},      {LOADINT, 6, 1},   {LOADINT, 7, 2},
              {CALL, 5, 3, 5, 3}, {LOADINT, 6, 10},  {MUL, 4, 6, 4},    {ADD, 4, 5, 4},
              {RETURN, 1, 4},     {RETURN, NONE}};
    return f;
}

Function MakeVarargs() {
    // function f(x, ...) { return x * vargv.len() + vargv[1]; } return f(10, 1, 2, 3)
    Function fn;
    fn.name = Str("f");
    // The last parameter receives the array of surplus arguments, so it needs a name and a
    // register of its own: x is in 1 and vargv in 2.
    fn.params = {Str("this"), Str("x"), Str("vargv")};
    fn.varparams = 1;
    fn.stacksize = 5;
    fn.literals = {Str("len")};
    // vargv.len() is 3, times x is 30; vargv[1] is 2, so the result is 32.
    fn.code = {{PREPCALLK, 3, 0, 2, 4}, {CALL, 3, 3, 4, 1}, {MUL, 3, 3, 1}, {LOADINT, 4, 1},
               {GET, 4, 2, 4},          {ADD, 3, 4, 3},    {RETURN, 1, 3}, {RETURN, NONE}};
    Function f = Main(8);
    f.functions = {fn};
    // Five arguments are passed: `this`, 10 for x, and 1, 2, 3, which are gathered into vargv.
    f.code = {{CLOSURE, 2, 0},  {MOVE, 3, 0},      {LOADINT, 4, 10}, {LOADINT, 5, 1},
              {LOADINT, 6, 2},  {LOADINT, 7, 3},   {CALL, 3, 2, 3, 5}, {RETURN, 1, 3},
              {RETURN, NONE}};
    return f;
}

Function MakeOuters() {
    // local n = 0; local inc = function() { ++n; return (function() { return n; })(); }
    // inc(); <close n>; return n + inc()      (n in main stays 1 once closed, the cell goes to 2)
    Function peek;
    peek.name = Str("peek");
    // Kind 1 refers to outer 0 of the enclosing closure, inc, so peek reaches main's n through inc
    // and shares the same cell.
    peek.outers = {{1, Int(0), Str("n")}};
    peek.code = {{GETOUTER, 1, 0}, {RETURN, 1, 1}, {RETURN, NONE}};
    Function inc;
    inc.name = Str("inc");
    inc.stacksize = 3;
    // Kind 0 refers to a register of the enclosing frame: register 2 of main, where n lives.
    inc.outers = {{0, Int(2), Str("n")}};
    inc.functions = {peek};
    // INCL changes a register copy only, so SETOUTER has to store it back before peek is made and
    // reads the variable.
    inc.code = {{GETOUTER, 1, 0},       {INCL, 1, 1, 0, 1}, {SETOUTER, NONE, 0, 1},
                {CLOSURE, 1, 0},        {MOVE, 2, 0},       {CALL, 1, 1, 2, 1},
                {RETURN, 1, 1},         {RETURN, NONE}};
    Function f = Main(5);
    f.functions = {inc};
    f.locals = {{Str("n"), 2, 0, 9}, {Str("inc"), 3, 1, 9}};
    // The first call raises n to 1 while it is still main's register. CLOSE 2 detaches the
    // variables captured from register 2 up: the register keeps 1 and the closures go on with
    // their own cell. The second call makes that cell 2 and returns it, so 1 + 2 = 3. Without
    // CLOSE, the register would be raised too.
    f.code = {{LOADINT, 2, 0},      {CLOSURE, 3, 0}, {MOVE, 4, 0}, {CALL, NONE, 3, 4, 1},
              {CLOSE, 0, 2},        {MOVE, 4, 0},    {CALL, 4, 3, 4, 1}, {ADD, 4, 2, 4},
              {RETURN, 1, 4},       {RETURN, NONE}};
    return f;
}

Function MakeTryCatch() {
    // function thrower() { throw "boom"; }
    // try { thrower(); } catch (e) { return "caught " + e; }
    Function thrower;
    thrower.name = Str("thrower");
    thrower.literals = {Str("boom")};
    thrower.code = {{LOAD, 1, 0}, {THROW, 1}, {RETURN, NONE}};
    Function f = Main(5);
    f.literals = {Str("caught ")};
    f.functions = {thrower};
    // PUSHTRAP names the register that receives the thrown value, 3, and the handler as an offset
    // from the next instruction: 2 + 4 = 6, the LOAD of "caught ". The throw happens in the called
    // function, so its frame must be unwound before the handler runs here.
    f.code = {{CLOSURE, 2, 0},   {PUSHTRAP, 3, 4},  {MOVE, 4, 0},      {CALL, NONE, 2, 4, 1},
              {POPTRAP, 1},      {JMP, 0, 2},       {LOAD, 4, 0},      {ADD, 4, 3, 4},
              {RETURN, 1, 4},    {RETURN, NONE}};
    return f;
}

TEST_F(ClosureStream, StreamsOf30CodeLoadAndRun) {
    struct Case {
        const char* name;
        Function f;
        const char* expected;
    } cases[] = {
        {"lines", MakeLines(), "25"},
        {"generator driven by foreach", MakeGenerator(), "3"},
        {"classes, attributes, statics, base", MakeClasses(), "[7,9,true,1]"},
        {"default parameters", MakeDefaults(), "83"},
        {"varargs", MakeVarargs(), "32"},
        {"outer variables, closed and shared", MakeOuters(), "3"},
        {"try/catch across a call", MakeTryCatch(), "caught boom"},
    };
    // Run leaves the stack balanced whatever the outcome, so the cases can share one VM, and the
    // name tells which program failed.
    for (auto& c : cases)
        EXPECT_EQ(Run(c.f), c.expected) << c.name;
}

TEST_F(ClosureStream, OpLineCallsTheDebugHookWithItsLine) {
    sq_newclosure(v, RecordHook, 0);
    sq_setdebughook(v);
    EXPECT_EQ(Run(MakeLines()), "25");
    // One event per LINE that was executed, between the call and the return of main.
    EXPECT_EQ(g_hooklog, "cmain l1main l2main l3main rmain ");
    sq_pushnull(v);
    sq_setdebughook(v);
    g_hooklog.clear();
    // The same stream again without a hook: the result must stay 25 and the log empty, so LINE has
    // no effect beyond calling the hook.
    EXPECT_EQ(Run(MakeLines()), "25");
    EXPECT_EQ(g_hooklog, "");
}

TEST_F(ClosureStream, WhatWeWriteIsTheLayoutWeRead) {
    // A round trip alone would miss a layout mistake that the reader and the writer share. Here
    // the bytes come from the builder, so writing the loaded function must reproduce them exactly.
    // The four programs cover generators, attributes, nested and captured variables and line
    // records.
    for (const Function& f : {MakeGenerator(), MakeClasses(), MakeOuters(), MakeLines()}) {
        std::vector<uint8_t> bytes = Build(f);
        ASSERT_TRUE(Load(bytes));
        Buffer out;
        ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v, WriteBuf, &out)));
        EXPECT_EQ(std::vector<uint8_t>(out.bytes.begin(), out.bytes.end()), bytes);
        sq_pop(v, 1);
    }
}

// One instruction (or a few) at a time, with 3.0's operand order and sub-codes.
TEST_F(ClosureStream, InstructionsFollow30) {
    // Binary operators take the right operand in a1 and the left in a2. With 17 in register 3 and
    // 5 in 4, {DIV, 2, 4, 3} gives 3, while swapped operands would give 0; most such rows use
    // unequal numbers for that reason.
    struct Case {
        const char* name;
        std::vector<Value> literals;
        std::vector<Ins> code; // leaves its result in register 2
        // The text from Describe, so numbers, bools and arrays are compared as strings.
        const char* expected;
    } cases[] = {
        {"LOADFLOAT", {}, {{LOADFLOAT, 2, FloatBits(2.5f)}}, "2.5"},
        {"DLOAD", {Str("a"), Str("b")}, {{DLOAD, 2, 0, 3, 1}, {ADD, 2, 3, 2}}, "ab"},
        {"DMOVE", {}, {{LOADINT, 3, 1}, {LOADINT, 4, 2}, {DMOVE, 5, 3, 6, 4}, {SUB, 2, 5, 6}},
         "1"},
        {"LOADNULLS", {}, {{LOADINT, 2, 5}, {LOADNULLS, 2, 1}, {TYPEOF, 2, 2}}, "null"},
        {"LOADROOT", {Str("print")}, {{LOADROOT, 3}, {GETK, 2, 0, 3}, {TYPEOF, 2, 2}},
         "function"},
        {"LOADBOOL with any non-zero operand is true",
         {},
         {{LOADBOOL, 3, 7}, {LOADBOOL, 4, 1}, {EQ, 2, 4, 3, 0}},
         "true"},
        {"EQ with a literal", {Int(5)}, {{LOADINT, 3, 5}, {EQ, 2, 0, 3, 1}}, "true"},
        {"NE with a register", {}, {{LOADINT, 3, 5}, {LOADINT, 4, 6}, {NE, 2, 4, 3, 0}}, "true"},
        {"DIV", {}, {{LOADINT, 3, 17}, {LOADINT, 4, 5}, {DIV, 2, 4, 3}}, "3"},
        {"MOD", {}, {{LOADINT, 3, 17}, {LOADINT, 4, 5}, {MOD, 2, 4, 3}}, "2"},
        {"BITW and", {}, {{LOADINT, 3, 12}, {LOADINT, 4, 10}, {BITW, 2, 4, 3, BW_AND}}, "8"},
        {"BITW or", {}, {{LOADINT, 3, 12}, {LOADINT, 4, 10}, {BITW, 2, 4, 3, BW_OR}}, "14"},
        {"BITW xor", {}, {{LOADINT, 3, 12}, {LOADINT, 4, 10}, {BITW, 2, 4, 3, BW_XOR}}, "6"},
        {"BITW shift left",
         {},
         {{LOADINT, 3, -16}, {LOADINT, 4, 2}, {BITW, 2, 4, 3, BW_SHIFTL}},
         "-64"},
        {"BITW shift right",
         {},
         {{LOADINT, 3, -16}, {LOADINT, 4, 2}, {BITW, 2, 4, 3, BW_SHIFTR}},
         "-4"},
        {"BITW unsigned shift right",
         {},
         {{LOADINT, 3, -16}, {LOADINT, 4, 2}, {BITW, 2, 4, 3, BW_USHIFTR}},
         "1073741820"},
        {"CMP >", {}, {{LOADINT, 3, 1}, {LOADINT, 4, 2}, {CMP, 2, 4, 3, CMP_G}}, "false"},
        {"CMP >=", {}, {{LOADINT, 3, 2}, {LOADINT, 4, 2}, {CMP, 2, 4, 3, CMP_GE}}, "true"},
        {"CMP <", {}, {{LOADINT, 3, 1}, {LOADINT, 4, 2}, {CMP, 2, 4, 3, CMP_L}}, "true"},
        {"CMP <=", {}, {{LOADINT, 3, 3}, {LOADINT, 4, 2}, {CMP, 2, 4, 3, CMP_LE}}, "false"},
        {"CMP <=>", {}, {{LOADINT, 3, 1}, {LOADINT, 4, 2}, {CMP, 2, 4, 3, CMP_3W}}, "-1"},
        {"CMP <=> of floats",
         {},
         {{LOADFLOAT, 3, FloatBits(2.5f)}, {LOADINT, 4, 2}, {CMP, 2, 4, 3, CMP_3W}},
         "1"},
        {"JCMP taken when the comparison fails",
         {},
         {{LOADINT, 3, 5}, {LOADINT, 4, 2}, {LOADINT, 2, 0}, {JCMP, 4, 1, 3, CMP_L},
          {LOADINT, 2, 7}},
         "0"},
        {"JCMP falls through when it holds",
         {},
         {{LOADINT, 3, 1}, {LOADINT, 4, 2}, {LOADINT, 2, 0}, {JCMP, 4, 1, 3, CMP_L},
          {LOADINT, 2, 7}},
         "7"},
        {"JCMP with <=> jumps on zero",
         {},
         {{LOADINT, 3, 1}, {LOADINT, 4, 1}, {LOADINT, 2, 0}, {JCMP, 4, 1, 3, CMP_3W},
          {LOADINT, 2, 7}},
         "0"},
        {"JZ and JMP",
         {},
         {{LOADBOOL, 3, 0}, {LOADINT, 2, 1}, {JZ, 3, 2}, {LOADINT, 2, 9}, {JMP, 0, 1},
          {LOADINT, 2, 4}},
         "4"},
        {"AND stops at false", {}, {{LOADINT, 3, 0}, {LOADINT, 4, 5}, {AND, 2, 1, 3}, {MOVE, 2, 4}},
         "0"},
        {"OR stops at true", {}, {{LOADINT, 3, 0}, {LOADINT, 4, 5}, {OR, 2, 1, 4}, {MOVE, 2, 3}},
         "5"},
        {"NEG", {}, {{LOADINT, 3, 5}, {NEG, 2, 3}}, "-5"},
        {"NOT", {}, {{LOADINT, 3, 5}, {NOT, 2, 3}}, "false"},
        {"BWNOT", {}, {{LOADINT, 3, 5}, {BWNOT, 2, 3}}, "-6"},
        {"NEWSLOT, EXISTS",
         {Str("k")},
         {{NEWOBJ, 3, 0, 0, NOT_TABLE}, {LOAD, 4, 0}, {LOADINT, 5, 8}, {NEWSLOT, NONE, 3, 4, 5},
          {EXISTS, 2, 3, 4}},
         "true"},
        {"DELETE returns the value",
         {Str("k")},
         {{NEWOBJ, 3, 0, 0, NOT_TABLE}, {LOAD, 4, 0}, {LOADINT, 5, 8}, {NEWSLOT, NONE, 3, 4, 5},
          {DELETE, 2, 3, 4}},
         "8"},
        {"SET and GET",
         {},
         {{NEWOBJ, 3, 1, 0, NOT_ARRAY}, {APPENDARRAY, 3, 0, AAT_INT}, {LOADINT, 4, 0},
          {LOADINT, 5, 9}, {SET, NONE, 3, 4, 5}, {GET, 2, 3, 4}},
         "9"},
        {"APPENDARRAY of every kind",
         {Str("s")},
         {{NEWOBJ, 2, 5, 0, NOT_ARRAY}, {APPENDARRAY, 2, 5, AAT_INT, NONE},
          {APPENDARRAY, 2, 0, AAT_LITERAL, NONE}, {APPENDARRAY, 2, FloatBits(1.5f), AAT_FLOAT, NONE},
          {APPENDARRAY, 2, 7, AAT_BOOL, NONE}, {LOADINT, 3, 9}, {APPENDARRAY, 2, 3, AAT_STACK}},
         "[5,s,1.5,true,9]"},
        {"COMPARITH",
         {Str("k")},
         {{NEWOBJ, 3, 0, 0, NOT_TABLE}, {LOAD, 4, 0}, {LOADINT, 5, 10}, {NEWSLOT, NONE, 3, 4, 5},
          {LOADINT, 6, 3}, {COMPARITH, 2, (3 << 16) | 6, 4, '*'}},
         "30"},
        {"PINC then INC",
         {Str("k")},
         {{NEWOBJ, 3, 0, 0, NOT_TABLE}, {LOAD, 4, 0}, {LOADINT, 5, 10}, {NEWSLOT, NONE, 3, 4, 5},
          {PINC, 6, 3, 4, 1}, {INC, 2, 3, 4, 0xFF}, {ADD, 2, 6, 2}},
         "20"},
        {"PINCL then INCL",
         {},
         {{LOADINT, 3, 5}, {PINCL, 2, 3, 0, 2}, {INCL, 3, 3, 0, 0xFD}, {MUL, 2, 3, 2}},
         "20"},
        {"INSTANCEOF",
         {},
         {{NEWOBJ, 3, -1, NONE, NOT_CLASS}, {MOVE, 4, 0}, {CALL, 4, 3, 4, 1},
          {INSTANCEOF, 2, 3, 4}},
         "true"},
        {"CLONE",
         {},
         {{NEWOBJ, 3, 1, 0, NOT_ARRAY}, {APPENDARRAY, 3, 1, AAT_INT}, {CLONE, 2, 3},
          {APPENDARRAY, 2, 2, AAT_INT}},
         "[1,2]"},
        {"PREPCALL with the key in a register",
         {Str("len")},
         {{NEWOBJ, 3, 1, 0, NOT_ARRAY}, {APPENDARRAY, 3, 1, AAT_INT}, {LOAD, 4, 0},
          {PREPCALL, 5, 4, 3, 6}, {CALL, 2, 5, 6, 1}},
         "1"},
        {"OP_LINE without a hook does nothing", {}, {{LINE, 0, 5}, {LOADINT, 2, 1}}, "1"},
        {"a call whose result is dropped",
         {Str("print"), Str("")},
         {{LOADINT, 2, 3}, {LOADROOT, 3}, {PREPCALLK, 4, 0, 3, 5}, {LOAD, 6, 1},
          {CALL, NONE, 4, 5, 2}},
         "3"},
        {"a negative iterator ends foreach",
         {},
         {{LOADINT, 2, 0}, {NEWOBJ, 3, 1, 0, NOT_ARRAY}, {APPENDARRAY, 3, 1, AAT_INT},
          {LOADNULLS, 4, 3}, {LOADINT, 6, -5}, {FOREACH, 3, 3, 4}, {POSTFOREACH, 3, 3, 4},
          {LOADINT, 2, 1}, {JMP, 0, -4}},
         "0"},
        {"POSTFOREACH on something that is not a generator goes on",
         {},
         {{LOADINT, 2, 0}, {LOADINT, 3, 1}, {POSTFOREACH, 3, 2, 4}, {LOADINT, 2, 1}},
         "1"},
        {"size hints that are hostile are only hints",
         {},
         {{NEWOBJ, 3, INT32_MAX, 0, NOT_ARRAY}, {NEWOBJ, 4, INT32_MIN, 0, NOT_TABLE},
          {TYPEOF, 2, 3}},
         "array"},
    };
    // Some rows depend on how a byte is read. In INC and INCL, a3 is a signed step: 0xFF is -1, so
    // PINC takes the old 10 and leaves 11, INC returns to 10, and the sum is 20. COMPARITH packs
    // two registers into a1, the object in the upper half and the value in the lower: (3 << 16) |
    // 6. JCMP jumps when the comparison fails, so 5 < 2 skips the LOADINT of 7 and leaves 0.
    for (auto& c : cases)
        EXPECT_EQ(RunCode(c.code, c.literals), c.expected) << c.name;
}

TEST_F(ClosureStream, ACallResultLandsInAHighRegister) {
    // 3.0 reads the target of a script call as a signed byte; registers from 128 up work here
    Function one;
    one.name = Str("one");
    one.code = {{LOADINT, 1, 42}, {RETURN, 1, 1}, {RETURN, NONE}};
    Function f = Main(210);
    f.functions = {one};
    // 200 as a signed byte would be -56, so a wrong reading would miss the target register. The
    // result is moved down to 2 only after the call, so it has to have arrived in 200.
    f.code = {{CLOSURE, 200, 0},        {MOVE, 201, 0}, {CALL, 200, 200, 201, 1},
              {MOVE, 2, 200},           {RETURN, 1, 2}, {RETURN, NONE}};
    EXPECT_EQ(Run(f), "42");
}

TEST_F(ClosureStream, ValuesOnlyKnownAtRunTimeAreCheckedThere) {
    Function tailg; // a generator that tail-calls a plain function
    tailg.name = Str("g");
    tailg.generator = 1;
    tailg.stacksize = 4;
    Function five;
    five.name = Str("five");
    five.code = {{LOADINT, 1, 5}, {RETURN, 1, 1}, {RETURN, NONE}};
    tailg.functions = {five};
    // The first resume yields 1. The second goes on to the tail call, whose result 5 has to come
    // out as the generator's own value, hence [1,5].
    tailg.code = {{LOADINT, 1, 1}, {YIELD, 1, 1, 2},  {CLOSURE, 2, 0}, {MOVE, 3, 0},
                  {TAILCALL, 2, 2, 3, 1}, {RETURN, 1, 2}, {RETURN, NONE}};
    Function keepnothing; // a generator keeping no registers across its yield
    keepnothing.name = Str("k");
    keepnothing.generator = 1;
    keepnothing.stacksize = 2;
    // With a count of 0 nothing is saved at the yield, so register 1 is null when the generator
    // goes on and the second resume gives null instead of 5.
    keepnothing.code = {{LOADINT, 1, 5}, {YIELD, 1, 1, 0}, {RETURN, 1, 1}, {RETURN, NONE}};
    Function trapped; // a tail call while a handler is installed stays under the handler
    trapped.name = Str("trapped");
    trapped.stacksize = 4;
    trapped.literals = {Str("boom")};
    Function boom;
    boom.name = Str("boom");
    boom.literals = {Str("boom")};
    boom.code = {{LOAD, 1, 0}, {THROW, 1}, {RETURN, NONE}};
    trapped.functions = {boom};
    // The handler is at 1 + 3 = 4, the RETURN of register 1, where the thrown value is put. If the
    // tail call replaced this frame, the handler would be gone when boom throws and the error
    // would reach the outside.
    trapped.code = {{PUSHTRAP, 1, 3}, {CLOSURE, 2, 0}, {MOVE, 3, 0}, {TAILCALL, 2, 2, 3, 1},
                    {RETURN, 1, 1},   {RETURN, NONE}};

    struct Case {
        const char* name;
        std::vector<Function> functions;
        std::vector<Ins> code;
        // The prefix "error: " marks an error that nobody caught. A row without it, like the one
        // removing 2 handlers of 1, expects the message as an ordinary value that its own handler
        // received.
        const char* expected;
    } cases[] = {
        {"APPENDARRAY on an integer",
         {},
         {{LOADINT, 3, 1}, {APPENDARRAY, 3, 5, AAT_INT}},
         "error: appending to a integer, not an array"},
        {"a float as foreach iterator",
         {},
         {{NEWOBJ, 3, 1, 0, NOT_ARRAY}, {APPENDARRAY, 3, 1, AAT_INT}, {LOADNULLS, 4, 3},
          {LOADFLOAT, 6, FloatBits(1.0f)}, {FOREACH, 3, 2, 4}, {POSTFOREACH, 3, 2, 4},
          {JMP, 0, -3}},
         "error: foreach iterator is a float, not an integer"},
        {"a bool as iterator over a table",
         {},
         {{NEWOBJ, 3, 0, 0, NOT_TABLE}, {LOADNULLS, 4, 3}, {LOADBOOL, 6, 1},
          {FOREACH, 3, 2, 4}, {POSTFOREACH, 3, 2, 4}, {JMP, 0, -3}},
         "error: foreach iterator is a bool, not an integer"},
        {"POPTRAP with no handler", {}, {{POPTRAP, 1}}, "error: internal vm error: removing 1 "
                                                        "handlers of 0"},
        {"POPTRAP of more handlers than are installed (the handler catches it)",
         {},
         {{PUSHTRAP, 3, 1}, {POPTRAP, 2}, {MOVE, 2, 3}},
         "internal vm error: removing 2 handlers of 1"},
        {"YIELD outside a generator",
         {},
         {{LOADINT, 3, 1}, {YIELD, 1, 3, 4}},
         "error: trying to yield a 'generator',only genenerator can be yielded"},
        {"INCL of a table",
         {},
         {{NEWOBJ, 3, 0, 0, NOT_TABLE}, {INCL, 3, 3, 0, 1}},
         "error: arith op + on between 'table' and 'integer'"},
        {"a generator that tail-calls",
         {tailg},
         {{CLOSURE, 3, 0}, {MOVE, 4, 0}, {CALL, 3, 3, 4, 1}, {RESUME, 4, 3}, {RESUME, 5, 3},
          {NEWOBJ, 2, 0, 0, NOT_ARRAY}, {APPENDARRAY, 2, 4, AAT_STACK},
          {APPENDARRAY, 2, 5, AAT_STACK}},
         "[1,5]"},
        {"a generator keeping no registers",
         {keepnothing},
         {{CLOSURE, 3, 0}, {MOVE, 4, 0}, {CALL, 3, 3, 4, 1}, {RESUME, 4, 3}, {RESUME, 5, 3},
          {NEWOBJ, 2, 0, 0, NOT_ARRAY}, {APPENDARRAY, 2, 4, AAT_STACK},
          {APPENDARRAY, 2, 5, AAT_STACK}},
         "[5,null]"},
        {"a tail call under a handler",
         {trapped},
         {{CLOSURE, 3, 0}, {MOVE, 4, 0}, {CALL, 2, 3, 4, 1}},
         "boom"},
        {"resuming a dead generator",
         {keepnothing},
         {{CLOSURE, 3, 0}, {MOVE, 4, 0}, {CALL, 3, 3, 4, 1}, {RESUME, 4, 3}, {RESUME, 4, 3},
          {RESUME, 4, 3}},
         "error: resuming dead generator"},
    };
    // No literals are passed, so these rows build their values from immediate operands. In the
    // dead generator row the first resume yields, the second returns and ends the generator, and
    // the third raises the error.
    for (auto& c : cases)
        EXPECT_EQ(RunCode(c.code, {}, c.functions), c.expected) << c.name;
}

// ---- damaged streams --------------------------------------------------------------------------

// A valid program using a nested function with an outer variable, a default value and debug
// information: local x = 3; return (function(a, b = x) { return x + a + b; })(10)  -> 16
Function MakeBase() {
    Function fn;
    fn.name = Str("f");
    fn.params = {Str("this"), Str("a"), Str("b")};
    // The default and the captured variable both name register 2 of main, which holds x, so a row
    // can damage either one without touching the other.
    fn.defaults = {2};
    fn.outers = {{0, Int(2), Str("x")}};
    fn.stacksize = 4;
    fn.locals = {{Str("b"), 2, 0, 4}, {Str("a"), 1, 0, 4}, {Str("this"), 0, 0, 4}};
    // Adds x, a and b: 3 + 10 = 13, then b, which took its default 3, makes 16.
    fn.code = {{GETOUTER, 3, 0}, {ADD, 3, 1, 3}, {ADD, 3, 2, 3}, {RETURN, 1, 3}, {RETURN, NONE}};
    Function f = Main(8);
    // The code uses none of these literals; they give the damage table a string, a float, a null
    // and an integer to spoil. There are four, so index 4 is the first one out of range.
    f.literals = {Str("x"), Float(1.5f), Null(), Int(7)};
    f.locals = {{Str("x"), 2, 1, 7}};
    f.lines = {{1, 0}, {2, 3}};
    f.functions = {fn};
    // Eight instructions, and index 1 is the one that most rows replace. A jump there counts from
    // 2, so valid offsets run from -2 to 5: -3 lands on -1, and 6 lands on 8, just past the end.
    f.code = {{LINE, 0, 1},      {LOADINT, 2, 3}, {CLOSURE, 3, 0}, {MOVE, 4, 0},
              {LOADINT, 5, 10},  {CALL, 2, 3, 4, 2}, {RETURN, 1, 2}, {RETURN, NONE}};
    return f;
}

TEST_F(ClosureStream, TheBaseOfTheDamageTableRuns) {
    // The undamaged program has to work, or the refusals in the next table would prove nothing
    // about the damage.
    EXPECT_EQ(Run(MakeBase()), "16");
}

TEST_F(ClosureStream, DamagedFunctionsAreRefused) {
    using Mutate = std::function<void(Function & main, Function & nested)>;
    // Rows that set counts replace all eight of them at once. The true ones are 4, 2, 0, 1, 2, 0,
    // 8, 1 for literals, parameters, outers, locals, lines, defaults, instructions and functions,
    // and each row falsifies one.
    struct Case {
        const char* name;
        Mutate mutate;
    } cases[] = {
        // indexes
        {"literal past the literals", [](Function& m, Function&) { m.code[1] = {LOAD, 2, 4}; }},
        {"negative literal", [](Function& m, Function&) { m.code[1] = {LOAD, 2, -1}; }},
        {"second literal of DLOAD", [](Function& m, Function&) { m.code[1] = {DLOAD, 2, 0, 3, 9}; }},
        {"literal of EQ", [](Function& m, Function&) { m.code[1] = {EQ, 2, 9, 3, 1}; }},
        {"literal of PREPCALLK",
         [](Function& m, Function&) { m.code[1] = {PREPCALLK, 2, 4, 3, 4}; }},
        {"register at the stack size", [](Function& m, Function&) { m.code[1] = {LOADINT, 8, 3}; }},
        {"'no register' where one is needed", [](Function& m, Function&) { m.code[1] = {MOVE, NONE, 0}; }},
        {"source register of MOVE", [](Function& m, Function&) { m.code[1] = {MOVE, 2, 8}; }},
        {"register of RETURN", [](Function& m, Function&) { m.code[6] = {RETURN, 1, 8}; }},
        {"arguments past the frame", [](Function& m, Function&) { m.code[5] = {CALL, 2, 3, 7, 2}; }},
        {"a call without `this`", [](Function& m, Function&) { m.code[5].a3 = 0; }},
        {"nested function index", [](Function& m, Function&) { m.code[2] = {CLOSURE, 3, 1}; }},
        {"negative nested function index", [](Function& m, Function&) { m.code[2] = {CLOSURE, 3, -1}; }},
        {"outer index", [](Function&, Function& n) { n.code[0] = {GETOUTER, 3, 1}; }},
        {"outer index of SETOUTER", [](Function&, Function& n) { n.code[0] = {SETOUTER, NONE, 1, 3}; }},
        {"captured register at the parent's stack size",
         [](Function&, Function& n) { n.outers[0].src = Int(8); }},
        {"negative captured register", [](Function&, Function& n) { n.outers[0].src = Int(-1); }},
        {"outer of an enclosing closure that has none",
         [](Function&, Function& n) { n.outers[0].type = 1; n.outers[0].src = Int(0); }},
        {"outer source that is not an integer",
         [](Function&, Function& n) { n.outers[0].src = Str("2"); }},
        {"outer of an unknown kind", [](Function&, Function& n) { n.outers[0].type = 2; }},
        {"outer variables on the root",
         [](Function& m, Function&) { m.outers = {{0, Int(0), Str("x")}}; }},
        {"default value register past the parent's stack",
         [](Function&, Function& n) { n.defaults[0] = 8; }},
        {"negative default value register", [](Function&, Function& n) { n.defaults[0] = -1; }},
        {"more default values than parameters", [](Function&, Function& n) { n.defaults = {2, 2, 2}; }},
        {"local variable register past the stack", [](Function& m, Function&) { m.locals[0].pos = 8; }},
        // jumps
        {"jump before the first instruction", [](Function& m, Function&) { m.code[1] = {JMP, 0, -3}; }},
        {"jump past the end", [](Function& m, Function&) { m.code[1] = {JMP, 0, 7}; }},
        {"jump just past the end", [](Function& m, Function&) { m.code[1] = {JMP, 0, 6}; }},
        {"jump offset INT_MIN", [](Function& m, Function&) { m.code[1] = {JMP, 0, INT32_MIN}; }},
        {"jump offset INT_MAX", [](Function& m, Function&) { m.code[1] = {JMP, 0, INT32_MAX}; }},
        {"JZ past the end", [](Function& m, Function&) { m.code[1] = {JZ, 2, 100}; }},
        {"JCMP before the start", [](Function& m, Function&) { m.code[1] = {JCMP, 2, -5, 3, CMP_L}; }},
        {"AND past the end", [](Function& m, Function&) { m.code[1] = {AND, 2, 50, 3}; }},
        {"OR before the start", [](Function& m, Function&) { m.code[1] = {OR, 2, -50, 3}; }},
        {"handler outside the code", [](Function& m, Function&) { m.code[1] = {PUSHTRAP, 2, 99}; }},
        {"handler register past the stack", [](Function& m, Function&) { m.code[1] = {PUSHTRAP, 8, 1}; }},
        {"FOREACH exit past the end", [](Function& m, Function&) { m.code[1] = {FOREACH, 2, 50, 4}; }},
        {"FOREACH registers past the stack", [](Function& m, Function&) { m.code[1] = {FOREACH, 2, 1, 6}; }},
        {"FOREACH with nothing after its OP_POSTFOREACH",
         [](Function& m, Function&) { m.code[6] = {FOREACH, 2, 0, 4}; }},
        {"POSTFOREACH jump", [](Function& m, Function&) { m.code[1] = {POSTFOREACH, 2, 30, 4}; }},
        {"code that runs off its end", [](Function& m, Function&) { m.code.back() = {LOADNULLS, 2, 1}; }},
        {"no code at all", [](Function& m, Function&) { m.code.clear(); }},
        // operands
        {"opcode past the last", [](Function& m, Function&) { m.code[1].op = 0x3D; }},
        {"opcode 0xFF", [](Function& m, Function&) { m.code[1].op = 0xFF; }},
        {"bitwise sub-code 1", [](Function& m, Function&) { m.code[1] = {BITW, 2, 3, 4, 1}; }},
        {"bitwise sub-code 7", [](Function& m, Function&) { m.code[1] = {BITW, 2, 3, 4, 7}; }},
        {"comparison sub-code 1", [](Function& m, Function&) { m.code[1] = {CMP, 2, 3, 4, 1}; }},
        {"comparison sub-code 6", [](Function& m, Function&) { m.code[1] = {CMP, 2, 3, 4, 6}; }},
        {"JCMP sub-code 6", [](Function& m, Function&) { m.code[1] = {JCMP, 2, 0, 3, 6}; }},
        {"object kind 3", [](Function& m, Function&) { m.code[1] = {NEWOBJ, 2, 0, 0, 3}; }},
        {"base class register", [](Function& m, Function&) { m.code[1] = {NEWOBJ, 2, 8, NONE, NOT_CLASS}; }},
        {"class attributes register", [](Function& m, Function&) { m.code[1] = {NEWOBJ, 2, -1, 9, NOT_CLASS}; }},
        {"append kind 5", [](Function& m, Function&) { m.code[1] = {APPENDARRAY, 2, 0, 5}; }},
        {"appended literal", [](Function& m, Function&) { m.code[1] = {APPENDARRAY, 2, 4, AAT_LITERAL}; }},
        {"appended register", [](Function& m, Function&) { m.code[1] = {APPENDARRAY, 2, 8, AAT_STACK}; }},
        {"compound assignment operator", [](Function& m, Function&) { m.code[1] = {COMPARITH, 2, (3 << 16) | 4, 5, 'x'}; }},
        {"compound assignment object register", [](Function& m, Function&) { m.code[1] = {COMPARITH, 2, (8 << 16) | 4, 5, '+'}; }},
        {"compound assignment value register", [](Function& m, Function&) { m.code[1] = {COMPARITH, 2, (3 << 16) | 9, 5, '+'}; }},
        {"compound assignment with arg1 -1", [](Function& m, Function&) { m.code[1] = {COMPARITH, 2, -1, 5, '+'}; }},
        {"member flags 4", [](Function& m, Function&) { m.code[1] = {NEWSLOTA, 4, 2, 3, 4}; }},
        {"member attributes below register 0", [](Function& m, Function&) { m.code[1] = {NEWSLOTA, NS_ATTRIBUTES, 2, 0, 4}; }},
        {"CLOSE past the stack", [](Function& m, Function&) { m.code[1] = {CLOSE, 0, 9}; }},
        {"negative CLOSE", [](Function& m, Function&) { m.code[1] = {CLOSE, 0, -1}; }},
        {"null registers past the stack", [](Function& m, Function&) { m.code[1] = {LOADNULLS, 6, 3}; }},
        {"negative null count", [](Function& m, Function&) { m.code[1] = {LOADNULLS, 2, -1}; }},
        {"yield keeping registers past the stack", [](Function& m, Function&) { m.code[1] = {YIELD, 1, 2, 9}; }},
        // function fields
        {"stack size 0", [](Function& m, Function&) { m.stacksize = 0; }},
        {"stack size 256", [](Function& m, Function&) { m.stacksize = 256; }},
        {"negative stack size", [](Function& m, Function&) { m.stacksize = -8; }},
        {"parameters beyond the stack", [](Function&, Function& n) { n.stacksize = 2; }},
        {"no parameters", [](Function& m, Function&) { m.params.clear(); }},
        {"varparams without vargv", [](Function& m, Function&) { m.params = {Str("this")}; }},
        {"generator flag 2", [](Function& m, Function&) { m.generator = 2; }},
        {"varparams 2", [](Function& m, Function&) { m.varparams = 2; }},
        {"varparams -1", [](Function& m, Function&) { m.varparams = -1; }},
        {"negative count", [](Function& m, Function&) { m.counts = {-1, 2, 0, 1, 2, 0, 8, 1}; }},
        {"huge count", [](Function& m, Function&) { m.counts = {INT32_MAX, 2, 0, 1, 2, 0, 8, 1}; }},
        {"count larger than the contents", [](Function& m, Function&) { m.counts = {4, 2, 0, 1, 2, 0, 9, 1}; }},
        {"huge instruction count", [](Function& m, Function&) { m.counts = {4, 2, 0, 1, 2, 0, 1 << 28, 1}; }},
        // objects
        {"negative string length", [](Function& m, Function&) { m.literals[0].len = -5; }},
        {"huge string length", [](Function& m, Function&) { m.literals[0].len = INT32_MAX; }},
        {"string longer than the stream", [](Function& m, Function&) { m.literals[0].len = 100000; }},
        {"unknown object type", [](Function& m, Function&) { m.literals[2].type = 0x12345678; }},
        {"a bool literal", [](Function& m, Function&) { m.literals[2].type = T_BOOL; }},
        {"a parameter name that is not a string", [](Function& m, Function&) { m.params[1] = Int(1); }},
        {"a source name that is an integer", [](Function& m, Function&) { m.source = Int(1); }},
        {"a local name that is null", [](Function& m, Function&) { m.locals[0].name = Null(); }},
    };
    for (auto& c : cases) {
        // A new copy for each row, so the damage of one does not carry over to the next.
        Function m = MakeBase();
        c.mutate(m, m.functions[0]);
        std::string err;
        // These functions must be turned away while loading; none of them is called. Which message
        // comes back is left open here.
        EXPECT_FALSE(Load(Build(m), &err)) << c.name;
        // A stream accepted by mistake leaves its closure on the stack; clearing it keeps that
        // failure from disturbing the following rows.
        if (sq_gettop(v) > 0) sq_settop(v, 0);
    }
}

TEST_F(ClosureStream, DamagedFramingIsRefused) {
    // The offsets in the table follow from Build: the stream tag at 0, the head tag at 2, the
    // sizes of character, integer and float at 6, 10 and 14, the first part tag at 18, and the
    // tail tag in the last four bytes.
    std::vector<uint8_t> good = Build(MakeBase());
    // Stores the number lowest byte first, as Builder::U32 does, so it replaces a whole field.
    auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t x) {
        for (int i = 0; i < 4; i++)
            b[at + i] = (uint8_t)(x >> (8 * i));
    };
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        // The messages tell the stages apart: a wrong tag or size is a corrupted stream, input
        // that ends early is a read failure, and one byte is too short even for the stream tag.
        const char* error;
    } cases[] = {
        {"stream tag", [](std::vector<uint8_t>& b) { b[1] = 0xFB; }, "invalid stream"},
        {"head tag", [&](std::vector<uint8_t>& b) { put32(b, 2, 0x53514953); },
         "invalid or corrupted closure stream"},
        {"character size 2", [&](std::vector<uint8_t>& b) { put32(b, 6, 2); },
         "invalid or corrupted closure stream"},
        {"64-bit integers", [&](std::vector<uint8_t>& b) { put32(b, 10, 8); },
         "invalid or corrupted closure stream"},
        {"64-bit floats", [&](std::vector<uint8_t>& b) { put32(b, 14, 8); },
         "invalid or corrupted closure stream"},
        {"first part tag", [&](std::vector<uint8_t>& b) { b[18] ^= 1; },
         "invalid or corrupted closure stream"},
        {"tail tag", [&](std::vector<uint8_t>& b) { b[b.size() - 1] ^= 1; },
         "invalid or corrupted closure stream"},
        {"nothing after the function", [](std::vector<uint8_t>& b) { b.resize(b.size() - 4); },
         "io error, read function failure, the origin stream could be corrupted/trucated"},
        {"two bytes only", [](std::vector<uint8_t>& b) { b.resize(2); },
         "io error, read function failure, the origin stream could be corrupted/trucated"},
        {"one byte only", [](std::vector<uint8_t>& b) { b.resize(1); }, "io error"},
    };
    for (auto& c : cases) {
        std::vector<uint8_t> bad = good;
        c.damage(bad);
        std::string err;
        EXPECT_FALSE(Load(bad, &err)) << c.name;
        EXPECT_EQ(err, c.error) << c.name;
    }
    // every part tag of every function
    for (size_t at = 0; at + 4 <= good.size(); at++) {
        // The tag 'PART' is written as a little-endian number, so its bytes stand in the stream as
        // "TRAP". No name or literal of this program contains that text, so each match is a real
        // tag.
        if (memcmp(&good[at], "TRAP", 4) != 0) continue;
        std::vector<uint8_t> bad = good;
        bad[at] = 'X';
        EXPECT_FALSE(Load(bad)) << "part tag at " << at;
    }
}

TEST_F(ClosureStream, EveryTruncationOfA30StreamFails) {
    for (const Function& f : {MakeBase(), MakeClasses(), MakeGenerator()}) {
        std::vector<uint8_t> bytes = Build(f);
        // Covers each length short of the whole. ASSERT stops at the first one accepted, whose
        // closure would otherwise stay on the stack.
        for (size_t n = 0; n < bytes.size(); n++)
            ASSERT_FALSE(Load(std::vector<uint8_t>(bytes.begin(), bytes.begin() + n))) << n;
        // The complete stream must load, which shows that the failures above come from the cut and
        // not from the function.
        ASSERT_TRUE(Load(bytes));
        sq_pop(v, 1);
    }
}

TEST_F(ClosureStream, RandomDamageToA30StreamNeverCrashes) {
    std::vector<uint8_t> good = Build(MakeClasses());
    uint32_t seed = 777;
    // Changes one to three bytes per round and leaves the stream tag alone. Either outcome is
    // accepted; what counts is that the reader returns, and Load checks the stack after each
    // refusal.
    for (int round = 0; round < 2000; round++) {
        std::vector<uint8_t> bad = good;
        for (int k = 0; k < 1 + round % 3; k++) {
            seed = seed * 1664525u + 1013904223u;
            size_t at = 2 + (seed >> 8) % (bad.size() - 2);
            seed = seed * 1664525u + 1013904223u;
            bad[at] = (uint8_t)(seed >> 24);
        }
        // A stream that still loads is dropped without being run, since changed code could, for
        // example, loop without end.
        if (Load(bad)) sq_pop(v, 1);
    }
}

TEST_F(ClosureStream, NestingIsBounded) {
    // Builds a chain in which each function holds exactly one other, depth of them below the root.
    auto nested = [](int depth) {
        Function f = Main(2);
        f.code = {{RETURN, NONE}};
        Function* at = &f;
        for (int i = 0; i < depth; i++) {
            Function inner;
            inner.code = {{RETURN, NONE}};
            at->functions = {inner};
            // The assignment above stored a copy of inner, so the pointer has to move to that
            // copy; inner itself ends with this round. The vector holding it is not changed again,
            // so the pointer stays valid.
            at = &at->functions[0];
        }
        return f;
    };
    // 20 levels must be accepted and 200 refused. Where the limit lies between the two is not
    // fixed by this test.
    EXPECT_TRUE(Load(Build(nested(20))));
    sq_settop(v, 0);
    std::string err;
    EXPECT_FALSE(Load(Build(nested(200)), &err));
    // The exact message shows that the depth itself was the reason, not some other fault in a very
    // long stream.
    EXPECT_EQ(err, "closure stream nested too deeply");
}

} // namespace
