// The standard library's C interface as a host uses it: format, blobs created and read from C,
// and the file helpers (the regular expression engine has its own tests).
#include "sqstdaccess.h"
#include "sqstdaux.h"
#include "sqstdblob.h"
#include "sqstdio.h"
#include "sqstdmath.h"
#include "sqstdstring.h"
#include "sqstdsystem.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Both output channels of the VM under test end here, joined in order. SetUp empties it for each
// test; a test that compares output more than once must clear it in between.
std::string g_out;

// Serves as print and error function alike, so a test sees one combined text. Calls append,
// because the library prints a report in several pieces. One call keeps at most 1023 characters;
// vsnprintf cuts the rest.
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
    // The register functions add their slots to the table on top of the stack, so the root table
    // must be pushed before them and popped after the last one. The print functions are set first
    // so that the error handlers have somewhere to write.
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

    // Returns false for a compile error as well as for a runtime error; both are raised, so the
    // handlers may add text to g_out. The root table is pushed as `this`, the one argument of the
    // call. sq_call takes that argument but leaves the closure, hence the single pop, and the
    // stack ends as it began either way.
    bool Run(const char* src) {
        if (SQ_FAILED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "test", SQTrue)))
            return false;
        sq_pushroottable(v);
        bool ok = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue));
        sq_pop(v, 1);
        return ok;
    }

    std::string TempPath(const char* name) { return ::testing::TempDir() + name; }

    // Makes the value on top of the stack the global `name` and empties the stack.
    void SetGlobal(const char* name) {
        // With the root table and the name pushed, the value sits at -3; its copy then completes
        // the table, key, value order that sq_newslot expects. Dropping the whole stack afterwards
        // leaves the global as the VM's reference, so a script that assigns null to it can release
        // the object.
        sq_pushroottable(v);
        sq_pushstring(v, name, -1);
        sq_push(v, -3);
        sq_newslot(v, -3, SQFalse);
        sq_settop(v, 0);
    }

    HSQUIRRELVM v = nullptr;
};

TEST_F(StdlibApi, FormatReadsArgumentsAfterTheFormatString) {
    // The index given to sqstd_format is that of the format string, here 1, and the arguments
    // follow at 2, 3 and 4. The float 2.25 is exact in binary, so %.1f meets a tie and rounds to
    // the even digit, giving 2.2 and not 2.3.
    sq_pushstring(v, "%s=%04d (%.1f)", -1);
    sq_pushstring(v, "x", -1);
    sq_pushinteger(v, 7);
    sq_pushfloat(v, 2.25f);
    SQInteger len = 0;
    SQChar* out = nullptr;
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_format(v, 1, &len, &out)));
    EXPECT_EQ(std::string(out, (size_t)len), "x=0007 (2.2)");
    sq_settop(v, 0);

    // Two conversions with one argument must be an error, not a read past the top of the stack.
    sq_pushstring(v, "%d %d", -1);
    sq_pushinteger(v, 1);
    EXPECT_TRUE(SQ_FAILED(sqstd_format(v, 1, &len, &out)));
    sq_settop(v, 0);
}

TEST_F(StdlibApi, BlobsMadeInCAreSeenByScripts) {
    sq_pushroottable(v);
    sq_pushstring(v, "fromc", -1);
    // The new blob stays on top of the stack while the returned pointer reaches its bytes
    // directly, so memcpy fills it in place. Root table, name and blob are then in the order
    // sq_newslot needs.
    SQUserPointer p = sqstd_createblob(v, 4);
    ASSERT_NE(p, nullptr);
    memcpy(p, "\x01\x02\x03\x04", 4);
    EXPECT_EQ(sqstd_getblobsize(v, -1), 4);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    // Read as one little-endian 32-bit integer, the bytes 01 02 03 04 make 0x04030201, which %x
    // prints without its leading zero.
    ASSERT_TRUE(Run("fromc.seek(0); print(format(\"%x\", fromc.readn('i')));"));
    EXPECT_EQ(g_out, "4030201");

    // an empty blob still has a usable buffer
    SQUserPointer empty = sqstd_createblob(v, 0);
    EXPECT_NE(empty, nullptr);
    EXPECT_EQ(sqstd_getblobsize(v, -1), 0);
    sq_pop(v, 1);

    // A value that is no blob reports size -1, which keeps it apart from the empty blob's 0 above.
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
    // The table on top of the stack becomes `this` for the script, so k = 21 yields 42. The call
    // leaves the table in place and, as a return value was asked for, puts the result above it.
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
    // Eight zeroed bytes for a four-byte file: the read would show extra content, and the zeros
    // left over end the string for the comparison below.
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
    // The root table is `this` for the loaded closure. sqstd_dofile takes the compiled file just
    // as it takes source text in the test above.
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
    // Opened for update, so the host can read back through the same handle what the script wrote.
    SQFILE fh = sqstd_fopen(path.c_str(), "wb+");
    ASSERT_NE(fh, nullptr);
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_createfile(v, fh, SQFalse)));
    SQFILE back = nullptr;
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_getfile(v, -1, &back)));
    EXPECT_EQ(back, fh);
    SetGlobal("hostfile");
    ASSERT_TRUE(Run("hostfile.writen(0x11223344, 'i'); hostfile.flush();"));
    // The format 'i' writes four bytes, and the host sees the position move because the stream
    // works on its handle. C requires a seek between writing and reading on an update stream,
    // which the next step provides as well as going back to the start.
    EXPECT_EQ(sqstd_ftell(fh), 4);
    ASSERT_EQ(sqstd_fseek(fh, 0, SQ_SEEK_SET), 0);
    unsigned char bytes[4] = {};
    EXPECT_EQ(sqstd_fread(bytes, 1, 4, fh), 4);
    // The integer is stored little-endian, so the lowest byte of 0x11223344 comes first.
    EXPECT_EQ(bytes[0], 0x44);
    ASSERT_TRUE(Run("hostfile = null;")); // the host still owns the handle
    // A seek that still succeeds shows that releasing the script's stream did not close the
    // handle.
    EXPECT_EQ(sqstd_fseek(fh, 0, SQ_SEEK_END), 0);
    EXPECT_EQ(sqstd_fclose(fh), 0);
    remove(path.c_str());
}

TEST_F(StdlibApi, RandStateBelongsToEachVm) {
    HSQUIRRELVM other = sq_open(1024);
    sq_pushroottable(other);
    sqstd_register_mathlib(other);
    sq_pop(other, 1);
    // srand(1) sets the default seed again, so it is the two rand() calls that move this VM's
    // state on. Were the state shared, the other VM would return the third number of the sequence
    // instead of the first, 41.
    ASSERT_TRUE(Run("srand(1); rand(); rand();"));
    // the other VM starts from the C runtime's default seed of 1 whatever this one did
    sq_pushroottable(other);
    // sq_get replaces the key with the function it finds; the root table pushed next is the call's
    // `this`.
    sq_pushstring(other, "rand", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(other, -2)));
    sq_pushroottable(other);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(other, 1, SQTrue, SQFalse)));
    SQInteger r = 0;
    sq_getinteger(other, -1, &r);
    EXPECT_EQ(r, 41);
    sq_close(other);
}

// A pipe whose read end a stream wraps: its length is unknown, and its write end shows whether the
// stream closed the read end.
struct Pipe {
    // When the pipe or its stream cannot be made, `read` stays null, which tests check before
    // using it.
    Pipe() {
        if (pipe(fds) == 0) read = fdopen(fds[0], "rb");
    }
    // Closes the write end alone. The read end belongs to whoever holds `read`: an owning stream,
    // or the test itself.
    ~Pipe() {
        if (fds[1] >= 0) close(fds[1]);
    }
    void Write(const char* bytes) {
        ASSERT_EQ(write(fds[1], bytes, strlen(bytes)), (ssize_t)strlen(bytes));
    }
    // Gives the reader its end of file. The -1 keeps the destructor from closing a descriptor
    // number that may be in use again by then.
    void CloseWriteEnd() {
        close(fds[1]);
        fds[1] = -1;
    }
    // whether anything still holds the read end open
    bool ReaderOpen() {
        // Writing to a pipe without a reader raises SIGPIPE, which would end the test program;
        // ignored, it turns into a failed write. The setting holds for the whole process
        // afterwards, and each successful probe leaves one byte in the pipe.
        signal(SIGPIPE, SIG_IGN);
        return write(fds[1], "x", 1) == 1;
    }
    int fds[2] = {-1, -1};
    FILE* read = nullptr;
};

TEST_F(StdlibApi, HostHandlesAreClosedOnlyWhenTheStreamOwnsThem) {
    for (bool own : {false, true}) {
        Pipe p;
        ASSERT_NE(p.read, nullptr);
        // With `own` false the probe still finds a reader after close() and tell() works. With
        // `own` true the read end is gone and tell() raises an error.
        ASSERT_TRUE(SQ_SUCCEEDED(sqstd_createfile(v, p.read, own ? SQTrue : SQFalse)));
        SetGlobal("piped");
        // close() leaves a borrowed handle alone and the stream usable
        ASSERT_TRUE(Run("piped.close();"));
        EXPECT_EQ(p.ReaderOpen(), !own) << own;
        EXPECT_EQ(Run("piped.tell();"), !own) << own;
        // A borrowed handle must also survive the loss of the last script reference, and then the
        // test has to close it. In the owned round the stream has already done so, and a second
        // fclose would be invalid.
        if (!own) {
            ASSERT_TRUE(Run("piped = null;"));
            EXPECT_TRUE(p.ReaderOpen());
            fclose(p.read);
        }
    }
    // an owned handle that was not closed by the script closes with the last reference
    Pipe p;
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_createfile(v, p.read, SQTrue)));
    // The stack held the sole reference, and Squirrel counts references, so the stream is released
    // at once and the probe needs no collection first.
    sq_settop(v, 0);
    EXPECT_FALSE(p.ReaderOpen());
}

TEST_F(StdlibApi, ReadblobTakesWhatAStreamOfUnknownLengthDelivers) {
    Pipe p;
    ASSERT_NE(p.read, nullptr);
    // Data and end of file are both in place before the script reads, so the reading cannot wait
    // for ever.
    p.Write("0123456789");
    p.CloseWriteEnd();
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_createfile(v, p.read, SQTrue)));
    SetGlobal("piped");
    // The script asks for 100000 bytes and gets the ten there are; b[9] is the character '9',
    // printed as its code 57. A further read finds nothing at all, and that is an error rather
    // than an empty blob.
    ASSERT_TRUE(Run("local b = piped.readblob(100000); print(b.len() + \" \" + b[9]);"
                    "try { piped.readblob(1); } catch (e) print(\" \" + e);"));
    EXPECT_EQ(g_out, "10 57 no data left to read");
}

// Writes `bytes` to a temporary file and loads it; the error text, or "" after success.
class LoadFile : public StdlibApi {
protected:
    // Also checks the stack effect: a loaded file adds exactly one value, a failed load adds none.
    // The member `path` keeps the name for the expected messages and for TearDown.
    std::string Load(const std::string& bytes, SQBool printerror) {
        path = TempPath("kst_loadfile.nut");
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) return "no file";
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        SQInteger top = sq_gettop(v);
        if (SQ_SUCCEEDED(sqstd_loadfile(v, path.c_str(), printerror))) {
            EXPECT_EQ(sq_gettop(v), top + 1);
            sq_settop(v, top);
            return "";
        }
        EXPECT_EQ(sq_gettop(v), top);
        sq_getlasterror(v);
        const SQChar* e = "?";
        sq_getstring(v, -1, &e);
        // The text is copied before the stack is cut back, as the characters belong to the VM's
        // string. An error that is no string reads as "?".
        std::string text = e;
        sq_settop(v, top);
        return text;
    }
    void TearDown() override {
        remove(path.c_str());
        StdlibApi::TearDown();
    }
    std::string path;
};

TEST_F(LoadFile, ReportsEncodingAndCompileErrors) {
    EXPECT_EQ(Load("return 1;", SQFalse), "");
    // A full UTF-8 mark is skipped, one that ends after two bytes is an io error, and one with a
    // wrong third byte is an encoding error. The hex escapes stop by themselves at `r` and `!`,
    // which are no hex digits.
    EXPECT_EQ(Load(std::string("\xEF\xBB\xBFreturn 1;"), SQFalse), "");
    EXPECT_EQ(Load(std::string("\xEF\xBB"), SQFalse), "io error");
    EXPECT_EQ(Load(std::string("\xEF\xBB!return 1;"), SQFalse), "Unrecognozed ecoding");
    EXPECT_EQ(g_out, "");

    // printerror sends the compile error, with the file's name, to the error function
    EXPECT_EQ(Load("local x = ;", SQTrue), "expression expected");
    // The chunk is named by its path, and the `;` where an expression should start is the 11th
    // character of the line.
    EXPECT_EQ(g_out, path + " line = (1) column = (11) : error expression expected\n");
    g_out.clear();
    EXPECT_EQ(Load("local x = ;", SQFalse), "expression expected");
    EXPECT_EQ(g_out, "");

    // the bytecode tag hands the file to the closure reader, which refuses a cut stream
    EXPECT_NE(Load(std::string("\xFA\xFA", 2), SQFalse), "");
    // The explicit length keeps the two zero bytes; built from the bare literal, the string would
    // end before them. Just the failure is checked, not its wording.
    EXPECT_NE(Load(std::string("\xFA\xFA\x00\x00RIQS", 8), SQFalse), "");
}

SQInteger PrintCallstackNative(HSQUIRRELVM v) {
    sqstd_printcallstack(v);
    return 0;
}

TEST_F(StdlibApi, PrintCallstackListsTenLevelsOfLocalsAndKeepsTheStack) {
    sq_newclosure(v, PrintCallstackNative, 0);
    SetGlobal("dump");
    ASSERT_TRUE(Run("function f(n) { local here = n; if (n > 0) f(n - 1); else dump(); }\n"
                    "f(11);"));
    std::string want = "\nCALLSTACK\n";
    for (int i = 0; i < 12; i++)
        want += "*FUNCTION [f()] test line [1]\n";
    want += "*FUNCTION [main()] test line [2]\n\nLOCALS\n";
    // level 0 is the native itself, which has no locals; levels 1 to 9 are f(0) to f(8)
    for (int n = 0; n < 9; n++)
        want += "[here] " + std::to_string(n) + "\n[n] " + std::to_string(n) + "\n[this] TABLE\n";
    EXPECT_EQ(g_out, want);

    // without an error function nothing is printed, and the stack is left as it was
    sq_setprintfunc(v, Capture, nullptr);
    g_out.clear();
    ASSERT_TRUE(Run("f(2);"));
    EXPECT_EQ(g_out, "");
}

TEST_F(StdlibApi, TheErrorHandlerPrintsOnlyStringErrors) {
    EXPECT_FALSE(Run("throw 42;"));
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    // The number 42 is reported as unknown.
    EXPECT_EQ(g_out.rfind("\nAN ERROR HAS OCCURED [unknown]\n\nCALLSTACK\n", 0), 0u) << g_out;
    g_out.clear();
    EXPECT_FALSE(Run("local ok = true, no = false, n = 1; throw \"stop\";"));
    // Locals are listed from the last declared to the first, followed by the hidden `vargv` and
    // `this` of the main function.
    EXPECT_EQ(g_out, "\nAN ERROR HAS OCCURED [stop]\n\nCALLSTACK\n"
                     "*FUNCTION [main()] test line [1]\n\nLOCALS\n"
                     "[n] 1\n[no] false\n[ok] true\n[vargv] ARRAY\n[this] TABLE\n");
}

} // namespace

namespace {

// SetUp does not empty this list, so a test clears it before the calls it wants to count.
std::vector<std::string> g_asked;

// Records what the libraries ask and allows only names starting with "ok".
SQBool RecordAccess(HSQUIRRELVM, const SQChar* path, SQInteger access) {
    // Opening "okfile" for writing is recorded as "1:okfile". The test is on the prefix, so names
    // inside a folder called "ok" pass too.
    g_asked.push_back(std::to_string(access) + ":" + path);
    return std::strncmp(path, "ok", 2) == 0 ? SQTrue : SQFalse;
}

} // namespace

TEST_F(StdlibApi, TheHostsAccessCheckDecidesEveryChangeAndRunButNoRead) {
    TestSupport::GameFolder folder;
    // Made before the check is installed, so this opening does not appear among the recorded
    // questions.
    ASSERT_TRUE(Run("local f = file(\"okfile\", \"w\"); f.writen(1, 'b'); f.close();"));
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_setaccesscheck(v, RecordAccess)));
    g_asked.clear();
    // The order matters: okfile has to exist until it is renamed to okmoved, and the removal needs
    // that new name.
    const std::vector<std::pair<const char*, bool>> calls = {
        {"file(\"okfile\", \"rb\").close();", true},
        {"file(\"okfile\", \"a\").close();", true},
        {"file(\"okfile\", \"rb+\").close();", true},
        {"file(\"no\", \"wb\");", false},
        {"writeclosuretofile(\"no\", function() {});", false},
        {"rename(\"okfile\", \"no\");", false},
        {"rename(\"no\", \"okfile\");", false},
        {"rename(\"okfile\", \"okmoved\");", true},
        {"remove(\"okmoved\");", true},
        {"system(\"true\");", false},
    };
    for (const auto& [src, ok] : calls)
        EXPECT_EQ(Run(src), ok) << src;
    // The "rb" opening leaves no entry, while "a" and "rb+" ask as writes do. A rename asks for
    // the old name and then the new one, but stops at the first refusal: rename("no", "okfile")
    // leaves the single entry "2:no".
    EXPECT_EQ(g_asked,
              (std::vector<std::string>{"1:okfile", "1:okfile", "1:no", "1:no", "2:okfile", "2:no",
                                        "2:no", "2:okfile", "2:okmoved", "2:okmoved", "3:true"}));
    // Without a check (a stand-alone runner) nothing is refused.
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_setaccesscheck(v, nullptr)));
    // RecordAccess would refuse this name, so success shows that the check is really gone.
    EXPECT_TRUE(Run("local f = file(\"nofile\", \"w\"); f.close(); remove(\"nofile\");"));
    EXPECT_TRUE(Run("if (system(\"true\") != 0) throw \"ran\";"));
}

namespace {

// A host's file-name mapping: `\` separates folders as `/` does, and "lost" reaches no file.
SQRESULT SlashNames(HSQUIRRELVM v, const SQChar* name) {
    // A refused name returns before anything is pushed; an accepted one leaves its mapped form on
    // the stack as the result.
    if (std::strcmp(name, "lost") == 0) return SQ_ERROR;
    std::string mapped(name);
    for (char& c : mapped)
        if (c == '\\') c = '/';
    sq_pushstring(v, mapped.c_str(), -1);
    return SQ_OK;
}

} // namespace

TEST_F(StdlibApi, EveryRouteThatTakesAFileNameOpensAndChecksTheHostsNameForIt) {
    TestSupport::GameFolder folder;
    // RecordAccess lets names in "ok" through and refuses those in "sub", so a move between the
    // two tests the new name by itself.
    ASSERT_EQ(mkdir("ok", 0777), 0);
    ASSERT_EQ(mkdir("sub", 0777), 0);
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_setfilenamemap(v, SlashNames)));
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_setaccesscheck(v, RecordAccess)));
    g_asked.clear();
    // Each step uses the file left by the ones before it. It is written under a `\` name and read
    // under the `/` one, where "return 7;" must be 9 bytes long.
    const std::vector<std::pair<const char*, bool>> calls = {
        {"local f = file(@\"ok\\s.nut\", \"w\"); foreach (c in \"return 7;\") f.writen(c, 'b'); "
         "f.close();",
         true},
        {"if (file(\"ok/s.nut\", \"rb\").len() != 9) throw \"other file\";", true},
        {"if (loadfile(@\"ok\\s.nut\")() != 7) throw \"other file\";", true},
        {"if (dofile(@\"ok\\s.nut\") != 7) throw \"other file\";", true},
        {"rename(@\"ok\\s.nut\", @\"ok\\t.nut\");", true},
        {"if (dofile(\"ok/t.nut\") != 7) throw \"other file\";", true},
        // The check judges the name the file is opened by.
        {"rename(@\"ok\\t.nut\", @\"sub\\t.nut\");", false},
        {"remove(@\"ok\\t.nut\");", true},
        {"file(\"lost\", \"rb\");", false},
        {"file(\"lost\", \"wb\");", false},
        {"loadfile(\"lost\");", false},
        {"remove(\"lost\");", false},
        {"rename(\"ok/x\", \"lost\");", false},
    };
    for (const auto& [src, ok] : calls)
        EXPECT_EQ(Run(src), ok) << src;
    // No "lost" call appears, since the mapping fails before the check is asked. That holds even
    // for rename("ok/x", "lost"), so both names are mapped before either is judged.
    EXPECT_EQ(g_asked, (std::vector<std::string>{"1:ok/s.nut", "2:ok/s.nut", "2:ok/t.nut",
                                                 "2:ok/t.nut", "2:sub/t.nut", "2:ok/t.nut"}));
    // A route that skipped the mapping would have left a file with a `\` in its name here.
    EXPECT_EQ(TestSupport::FolderNames("."), (std::vector<std::string>{"ok", "sub"}));
    EXPECT_EQ(TestSupport::FolderNames("ok"), std::vector<std::string>{});
    EXPECT_EQ(TestSupport::FolderNames("sub"), std::vector<std::string>{});
}
