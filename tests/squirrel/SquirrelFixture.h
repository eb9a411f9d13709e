// A VM opened for each test, its printed output captured, and helpers that run scripts and read
// what they leave behind.
#pragma once

#include "squirrel.h"
#include "tests/support/LastError.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

inline std::string g_printed;

inline void CapturePrint(HSQUIRRELVM, const SQChar* fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    g_printed += buf;
}

class SquirrelApi : public ::testing::Test {
protected:
    void SetUp() override {
        v = sq_open(1024);
        g_printed.clear();
        sq_setprintfunc(v, CapturePrint, CapturePrint);
    }
    void TearDown() override { sq_close(v); }

    // Compiles and runs src with the root table as `this`; returns false on any error.
    bool Run(const char* src) {
        if (SQ_FAILED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "test", SQFalse)))
            return false;
        sq_pushroottable(v);
        bool ok = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse));
        sq_pop(v, 1);
        return ok;
    }
    std::string LastError() { return TestSupport::LastError(v); }
    // Puts a native function into the root table under name.
    void RegisterNative(const char* name, SQFUNCTION f) {
        sq_pushroottable(v);
        sq_pushstring(v, name, -1);
        sq_newclosure(v, f, 0);
        sq_setnativeclosurename(v, -1, name);
        sq_newslot(v, -3, SQFalse);
        sq_pop(v, 1);
    }
    HSQOBJECT RootSlot(const char* name) {
        sq_pushroottable(v);
        sq_pushstring(v, name, -1);
        EXPECT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
        HSQOBJECT o;
        sq_getstackobj(v, -1, &o);
        sq_pop(v, 2);
        return o;
    }

    HSQUIRRELVM v = nullptr;
};
