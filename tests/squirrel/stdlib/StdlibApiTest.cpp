// The standard library's C interface as a host uses it: the regular expression engine, format,
// blobs created and read from C, and the file helpers.
#include "sqstdaux.h"
#include "sqstdblob.h"
#include "sqstdio.h"
#include "sqstdmath.h"
#include "sqstdstring.h"
#include "sqstdsystem.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string g_out;

void Capture(HSQUIRRELVM, const SQChar* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    g_out += buf;
}

class StdlibApi : public ::testing::Test {
protected:
    void SetUp() override {
        g_out.clear();
        v = sq_open(1024);
        sq_setprintfunc(v, Capture, Capture);
        sqstd_seterrorhandlers(v);
        sq_pushroottable(v);
        sqstd_register_bloblib(v);
        sqstd_register_iolib(v);
        sqstd_register_mathlib(v);
        sqstd_register_stringlib(v);
        sqstd_register_systemlib(v);
        sq_pop(v, 1);
    }
    void TearDown() override { sq_close(v); }

    bool Run(const char* src) {
        if (SQ_FAILED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "test", SQTrue)))
            return false;
        sq_pushroottable(v);
        bool ok = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue));
        sq_pop(v, 1);
        return ok;
    }

    std::string TempPath(const char* name) { return ::testing::TempDir() + name; }

    HSQUIRRELVM v = nullptr;
};

TEST(Rex, SubexpressionsAndRanges) {
    const SQChar* error = nullptr;
    SQRex* rex = sqstd_rex_compile("(\\w+)=(\\d*)", &error);
    ASSERT_NE(rex, nullptr) << error;
    EXPECT_EQ(sqstd_rex_getsubexpcount(rex), 3);

    const char* text = "  key=42;";
    const SQChar *b = nullptr, *e = nullptr;
    ASSERT_TRUE(sqstd_rex_search(rex, text, &b, &e));
    EXPECT_EQ(b - text, 2);
    EXPECT_EQ(e - text, 8);
    SQRexMatch m;
    ASSERT_TRUE(sqstd_rex_getsubexp(rex, 1, &m));
    EXPECT_EQ(std::string(m.begin, (size_t)m.len), "key");
    ASSERT_TRUE(sqstd_rex_getsubexp(rex, 2, &m));
    EXPECT_EQ(std::string(m.begin, (size_t)m.len), "42");
    EXPECT_FALSE(sqstd_rex_getsubexp(rex, 3, &m));

    // a range ends the text early: '$'-free patterns still stop there
    ASSERT_TRUE(sqstd_rex_searchrange(rex, text, text + 6, &b, &e));
    EXPECT_EQ(e - text, 6);
    EXPECT_FALSE(sqstd_rex_match(rex, text));
    EXPECT_TRUE(sqstd_rex_match(rex, "a=1"));
    sqstd_rex_free(rex);

    EXPECT_EQ(sqstd_rex_compile("a(b", &error), nullptr);
    EXPECT_STREQ(error, "expected ')'");
}

TEST(Rex, LongRunsDoNotExhaustTheStack) {
    const SQChar* error = nullptr;
    SQRex* rex = sqstd_rex_compile("^a*b$", &error);
    ASSERT_NE(rex, nullptr);
    std::string text(200000, 'a');
    EXPECT_FALSE(sqstd_rex_match(rex, text.c_str()));
    text += 'b';
    EXPECT_TRUE(sqstd_rex_match(rex, text.c_str()));
    sqstd_rex_free(rex);

    // repeated groups backtrack on the heap, not the call stack
    rex = sqstd_rex_compile("^((a|b)b)*c?$", &error);
    ASSERT_NE(rex, nullptr);
    std::string pairs;
    for (int i = 0; i < 100000; i++)
        pairs += "ab";
    EXPECT_TRUE(sqstd_rex_match(rex, pairs.c_str()));
    SQRexMatch last;
    ASSERT_TRUE(sqstd_rex_getsubexp(rex, 1, &last));
    EXPECT_EQ(last.begin - pairs.c_str(), (long)pairs.size() - 2);
    pairs += "x";
    EXPECT_FALSE(sqstd_rex_match(rex, pairs.c_str()));
    sqstd_rex_free(rex);

    // counted repeats are expanded, so their product is bounded
    EXPECT_EQ(sqstd_rex_compile("(a{1000}){2000}", &error), nullptr);
    EXPECT_STREQ(error, "expression too big");
}

TEST_F(StdlibApi, FormatReadsArgumentsAfterTheFormatString) {
    sq_pushstring(v, "%s=%04d (%.1f)", -1);
    sq_pushstring(v, "x", -1);
    sq_pushinteger(v, 7);
    sq_pushfloat(v, 2.25f);
    SQInteger len = 0;
    SQChar* out = nullptr;
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_format(v, 1, &len, &out)));
    EXPECT_EQ(std::string(out, (size_t)len), "x=0007 (2.2)");
    sq_settop(v, 0);

    sq_pushstring(v, "%d %d", -1);
    sq_pushinteger(v, 1);
    EXPECT_TRUE(SQ_FAILED(sqstd_format(v, 1, &len, &out)));
    sq_settop(v, 0);
}

TEST_F(StdlibApi, BlobsMadeInCAreSeenByScripts) {
    sq_pushroottable(v);
    sq_pushstring(v, "fromc", -1);
    SQUserPointer p = sqstd_createblob(v, 4);
    ASSERT_NE(p, nullptr);
    memcpy(p, "\x01\x02\x03\x04", 4);
    EXPECT_EQ(sqstd_getblobsize(v, -1), 4);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    ASSERT_TRUE(Run("fromc.seek(0); print(format(\"%x\", fromc.readn('i')));"));
    EXPECT_EQ(g_out, "4030201");

    // an empty blob still has a usable buffer
    SQUserPointer empty = sqstd_createblob(v, 0);
    EXPECT_NE(empty, nullptr);
    EXPECT_EQ(sqstd_getblobsize(v, -1), 0);
    sq_pop(v, 1);

    sq_pushinteger(v, 5);
    SQUserPointer none = nullptr;
    EXPECT_TRUE(SQ_FAILED(sqstd_getblob(v, -1, &none)));
    EXPECT_EQ(sqstd_getblobsize(v, -1), -1);
    sq_pop(v, 1);
}

TEST_F(StdlibApi, DofileRunsAScriptWithTheGivenThis) {
    std::string path = TempPath("kst_dofile.nut");
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("return this.k * 2;", f);
    fclose(f);
    sq_newtable(v);
    sq_pushstring(v, "k", -1);
    sq_pushinteger(v, 21);
    sq_newslot(v, -3, SQFalse);
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_dofile(v, path.c_str(), SQTrue, SQFalse)));
    SQInteger r = 0;
    sq_getinteger(v, -1, &r);
    EXPECT_EQ(r, 42);
    EXPECT_EQ(sq_gettop(v), 2); // this and the result
    sq_settop(v, 0);

    EXPECT_TRUE(SQ_FAILED(sqstd_loadfile(v, TempPath("kst_missing.nut").c_str(), SQFalse)));
    remove(path.c_str());
}

TEST_F(StdlibApi, ClosureFilesRoundTripAndFailedWritesKeepTheOldFile) {
    std::string path = TempPath("kst_closure.cnut");
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("keep", f);
    fclose(f);

    // a native function cannot be written: the file must stay as it was
    sq_newclosure(
        v, [](HSQUIRRELVM) -> SQInteger { return 0; }, 0);
    EXPECT_TRUE(SQ_FAILED(sqstd_writeclosuretofile(v, path.c_str())));
    char buf[8] = {};
    f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fread(buf, 1, sizeof(buf), f), 4u);
    fclose(f);
    EXPECT_STREQ(buf, "keep");
    sq_settop(v, 0);

    const char* src = "return 6 * 7;";
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "c", SQFalse)));
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_writeclosuretofile(v, path.c_str())));
    sq_settop(v, 0);
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_dofile(v, path.c_str(), SQTrue, SQFalse)));
    SQInteger r = 0;
    sq_getinteger(v, -1, &r);
    EXPECT_EQ(r, 42);
    sq_settop(v, 0);
    remove(path.c_str());
}

TEST_F(StdlibApi, FilesWrapHostHandles) {
    std::string path = TempPath("kst_hostfile.bin");
    SQFILE fh = sqstd_fopen(path.c_str(), "wb+");
    ASSERT_NE(fh, nullptr);
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_createfile(v, fh, SQFalse)));
    SQFILE back = nullptr;
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_getfile(v, -1, &back)));
    EXPECT_EQ(back, fh);
    sq_pushroottable(v);
    sq_pushstring(v, "hostfile", -1);
    sq_push(v, -3);
    sq_newslot(v, -3, SQFalse);
    sq_settop(v, 0);
    ASSERT_TRUE(Run("hostfile.writen(0x11223344, 'i'); hostfile.flush();"));
    EXPECT_EQ(sqstd_ftell(fh), 4);
    ASSERT_EQ(sqstd_fseek(fh, 0, SQ_SEEK_SET), 0);
    unsigned char bytes[4] = {};
    EXPECT_EQ(sqstd_fread(bytes, 1, 4, fh), 4);
    EXPECT_EQ(bytes[0], 0x44);
    ASSERT_TRUE(Run("hostfile = null;")); // the host still owns the handle
    EXPECT_EQ(sqstd_fseek(fh, 0, SQ_SEEK_END), 0);
    EXPECT_EQ(sqstd_fclose(fh), 0);
    remove(path.c_str());
}

TEST_F(StdlibApi, RandStateBelongsToEachVm) {
    HSQUIRRELVM other = sq_open(1024);
    sq_pushroottable(other);
    sqstd_register_mathlib(other);
    sq_pop(other, 1);
    ASSERT_TRUE(Run("srand(1); rand(); rand();"));
    // the other VM starts from the C runtime's default seed of 1 whatever this one did
    sq_pushroottable(other);
    sq_pushstring(other, "rand", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(other, -2)));
    sq_pushroottable(other);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(other, 1, SQTrue, SQFalse)));
    SQInteger r = 0;
    sq_getinteger(other, -1, &r);
    EXPECT_EQ(r, 41);
    sq_close(other);
}

} // namespace
