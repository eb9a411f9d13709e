// Compiled closures written to a byte stream and read back; damaged streams fail cleanly.
#include "squirrel.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string g_out;

void Capture(HSQUIRRELVM, const SQChar* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    g_out += buf;
}

struct Buffer {
    std::vector<unsigned char> bytes;
    size_t pos = 0;
    size_t limit = SIZE_MAX;
};

SQInteger WriteBuf(SQUserPointer up, SQUserPointer data, SQInteger size) {
    Buffer* b = (Buffer*)up;
    b->bytes.insert(b->bytes.end(), (unsigned char*)data, (unsigned char*)data + size);
    return size;
}

SQInteger ReadBuf(SQUserPointer up, SQUserPointer data, SQInteger size) {
    Buffer* b = (Buffer*)up;
    size_t end = std::min(b->bytes.size(), b->limit);
    if (b->pos + (size_t)size > end) return -1;
    memcpy(data, b->bytes.data() + b->pos, (size_t)size);
    b->pos += (size_t)size;
    return size;
}

const char* kScript = R"(
local total = 0;
for (local i = 0; i < 10; i++) total += i * 2.5;
local t = { name = "stream", list = [1, 2, 3] };
function fmt(a, b = "!") { return a + b; }
class K { v = 3; function get() { return v * 2; } }
function gen() { yield 1; yield 2; }
local s = "";
foreach (x in gen()) s += x;
try { throw "caught"; } catch (e) { s += e; }
local counter = function() { local n = 0; return function() { return ++n; }; }();
counter();
print(total + " " + t.name + " " + t.list.len() + " " + fmt("hi") + " " + K().get() + " " + s +
      " " + counter() + " " + (0x7fffffff + 1) + "\n");
)";

class ClosureStream : public ::testing::Test {
protected:
    void SetUp() override {
        v = sq_open(1024);
        g_out.clear();
        sq_setprintfunc(v, Capture, Capture);
    }
    void TearDown() override { sq_close(v); }
    std::string RunTop() {
        g_out.clear();
        sq_pushroottable(v);
        EXPECT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse))); // leaves the closure
        return g_out;
    }
    HSQUIRRELVM v = nullptr;
};

TEST_F(ClosureStream, RoundTripBehavesLikeTheSource) {
    ASSERT_TRUE(
        SQ_SUCCEEDED(sq_compilebuffer(v, kScript, (SQInteger)strlen(kScript), "s", SQFalse)));
    Buffer buf;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v, WriteBuf, &buf)));
    ASSERT_GE(buf.bytes.size(), 2u);
    EXPECT_EQ(buf.bytes[0], 0xFA);
    EXPECT_EQ(buf.bytes[1], 0xFA);
    std::string direct = RunTop();
    sq_pop(v, 1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_readclosure(v, ReadBuf, &buf)));
    EXPECT_EQ(buf.pos, buf.bytes.size());
    std::string loaded = RunTop();
    sq_pop(v, 1);
    EXPECT_EQ(direct, "112.5 stream 3 hi! 6 12caught 2 -2147483648\n");
    EXPECT_EQ(loaded, direct);
    // writing the loaded closure gives the same bytes
    ASSERT_TRUE(SQ_SUCCEEDED(sq_readclosure(v, ReadBuf, &(buf.pos = 0, buf))));
    Buffer again;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v, WriteBuf, &again)));
    EXPECT_EQ(again.bytes, buf.bytes);
    sq_pop(v, 1);
}

TEST_F(ClosureStream, TruncatedStreamsFail) {
    ASSERT_TRUE(
        SQ_SUCCEEDED(sq_compilebuffer(v, kScript, (SQInteger)strlen(kScript), "s", SQFalse)));
    Buffer buf;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v, WriteBuf, &buf)));
    sq_pop(v, 1);
    for (size_t n = 0; n < buf.bytes.size(); n++) {
        buf.pos = 0;
        buf.limit = n;
        SQInteger top = sq_gettop(v);
        ASSERT_TRUE(SQ_FAILED(sq_readclosure(v, ReadBuf, &buf))) << "length " << n;
        ASSERT_EQ(sq_gettop(v), top);
    }
}

TEST_F(ClosureStream, CorruptedStreamsNeverCrash) {
    ASSERT_TRUE(
        SQ_SUCCEEDED(sq_compilebuffer(v, kScript, (SQInteger)strlen(kScript), "s", SQFalse)));
    Buffer good;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v, WriteBuf, &good)));
    sq_pop(v, 1);
    uint32_t seed = 12345;
    int failed = 0;
    for (int round = 0; round < 300; round++) {
        Buffer bad = good;
        for (int k = 0; k < 1 + round % 4; k++) {
            seed = seed * 1103515245u + 12345u;
            size_t at = 2 + (seed >> 8) % (bad.bytes.size() - 2);
            seed = seed * 1103515245u + 12345u;
            bad.bytes[at] = (unsigned char)(seed >> 16);
        }
        if (SQ_FAILED(sq_readclosure(v, ReadBuf, &bad)))
            failed++;
        else
            sq_pop(v, 1); // a change that keeps the stream valid; it is not run
    }
    EXPECT_GT(failed, 0);
    // a stream without the tag is refused at once
    Buffer wrong = good;
    wrong.bytes[0] = 0;
    EXPECT_TRUE(SQ_FAILED(sq_readclosure(v, ReadBuf, &wrong)));
}

TEST_F(ClosureStream, ClosuresWithFreeVariablesAreRefused) {
    const char* src = "local x = 1; return function() { return x; }";
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "s", SQFalse)));
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse)));
    Buffer buf;
    EXPECT_TRUE(SQ_FAILED(sq_writeclosure(v, WriteBuf, &buf)));
    sq_settop(v, 0);
}

} // namespace
