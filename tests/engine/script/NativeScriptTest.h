// A script VM with a script table bound as `tarn` in its root table, whose natives the tests call
// from script expressions. The working directory is a fresh temporary folder while a test runs.
#pragma once

#include "engine/script/ScriptHost.h"
#include "platform/files/PackageSet.h"
#include "sqrat/Table.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace TestSupport {

inline const char* const kDump = R"(
function dump(v) {
    switch (typeof v) {
    case "array": {
        local s = "[";
        foreach (i, e in v) s += (i ? "," : "") + dump(e);
        return s + "]";
    }
    case "table": {
        local keys = [];
        foreach (k, _ in v) keys.append(k);
        keys.sort();
        local s = "{";
        foreach (i, k in keys) s += (i ? "," : "") + k + "=" + dump(v[k]);
        return s + "}";
    }
    case "string": return "'" + v + "'";
    case "null": return "null"; // "" + null would give the object form
    default: return "" + v;
    }
}
)";

struct Case {
    std::string expr;     // evaluated with `this` = the script table
    std::string expected; // its dump, or "error: " and the error text
};

class NativeScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        vm = Tarn::CreateVM();
        Run(kDump, Root());
        tarn = Sqrat::Table(vm);
        Sqrat::RootTable(vm).Bind("tarn", tarn);
    }
    void TearDown() override {
        VL4::PackageSet::ClearCurrent();
        tarn.Release();
        sq_close(vm);
    }
    HSQOBJECT Root() {
        HSQOBJECT o;
        sq_resetobject(&o);
        return o;
    }
    void Run(const std::string& source, const HSQOBJECT& self) {
        SQInteger top = sq_gettop(vm);
        ASSERT_TRUE(SQ_SUCCEEDED(
            sq_compilebuffer(vm, source.c_str(), (SQInteger)source.size(), "t", SQTrue)));
        if (self._type == OT_NULL)
            sq_pushroottable(vm);
        else
            sq_pushobject(vm, self);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue))) << source;
        sq_settop(vm, top);
    }
    std::string Eval(const std::string& expr) {
        std::string source = "return ::dump(" + expr + ");";
        SQInteger top = sq_gettop(vm);
        std::string out;
        if (SQ_FAILED(sq_compilebuffer(vm, source.c_str(), (SQInteger)source.size(), "e", SQTrue)))
            return "compile error";
        sq_pushobject(vm, tarn.GetObject());
        if (SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQFalse))) {
            const SQChar* s = "";
            sq_getstring(vm, -1, &s);
            out = s;
        } else {
            sq_getlasterror(vm);
            const SQChar* s = "?";
            sq_getstring(vm, -1, &s);
            out = std::string("error: ") + s;
        }
        EXPECT_EQ(sq_gettop(vm), top + 2) << expr; // the closure and the result or error
        sq_settop(vm, top);
        return out;
    }
    void Check(const std::vector<Case>& cases) {
        for (const Case& c : cases)
            EXPECT_EQ(Eval(c.expr), c.expected) << c.expr;
    }

    TestSupport::GameFolder dir;
    HSQUIRRELVM vm = nullptr;
    Sqrat::Table tarn;
};

} // namespace TestSupport
