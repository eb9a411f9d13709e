#pragma once

#include "engine/script/TableSerializer.h"
#include "squirrel/include/sqstdstring.h"
#include "squirrel/include/squirrel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace SerializerTest {

// A script VM for the serialiser and CSV tests, with a deep-equality helper in its root table.
class Vm {
public:
    Vm() {
        v = sq_open(1024);
        sq_pushroottable(v);
        sqstd_register_stringlib(v);
        sq_poptop(v);
        Run("::DeepEqual <- function(a, b) {"
            "  if (typeof a != typeof b) return false;"
            "  if (typeof a == \"table\") {"
            "    if (a.len() != b.len()) return false;"
            "    foreach (k, x in a) { if (!(k in b) || !DeepEqual(x, b[k])) return false; }"
            "    return true;"
            "  }\n"
            "  if (typeof a == \"array\") {"
            "    if (a.len() != b.len()) return false;"
            "    foreach (i, x in a) { if (!DeepEqual(x, b[i])) return false; }"
            "    return true;"
            "  }\n"
            "  return a == b;"
            "}");
    }
    ~Vm() { sq_close(v); }
    Vm(const Vm&) = delete;
    Vm& operator=(const Vm&) = delete;

    // Runs statements with the root table as this.
    void Run(const std::string& code) {
        const SQInteger top = sq_gettop(v);
        ASSERT_TRUE(SQ_SUCCEEDED(
            sq_compilebuffer(v, code.c_str(), SQInteger(code.size()), "test", SQFalse)))
            << code;
        sq_pushroottable(v);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse))) << code;
        sq_settop(v, top);
    }

    // Pushes the value of an expression; returns its stack index.
    SQInteger Push(const std::string& expression) {
        const std::string code = "return (" + expression + ");";
        const SQInteger top = sq_gettop(v);
        if (SQ_FAILED(sq_compilebuffer(v, code.c_str(), SQInteger(code.size()), "test", SQFalse))) {
            ADD_FAILURE() << "does not compile: " << expression;
            sq_pushnull(v);
            return sq_gettop(v);
        }
        sq_pushroottable(v);
        if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse))) {
            ADD_FAILURE() << "fails: " << expression;
            sq_settop(v, top);
            sq_pushnull(v);
            return sq_gettop(v);
        }
        sq_remove(v, -2);
        return sq_gettop(v);
    }

    // Sets a root-table slot to the value at idx.
    void SetGlobal(const char* name, SQInteger idx) {
        const SQInteger top = sq_gettop(v);
        sq_pushroottable(v);
        sq_pushstring(v, name, -1);
        sq_push(v, idx < 0 ? idx - 2 : idx);
        sq_newslot(v, -3, SQFalse);
        sq_settop(v, top);
    }

    // The truth of a script expression.
    bool Check(const std::string& expression) {
        const SQInteger top = sq_gettop(v);
        Push(expression);
        SQBool b = SQFalse;
        sq_tobool(v, -1, &b);
        sq_settop(v, top);
        return b != SQFalse;
    }

    HSQUIRRELVM v;
};

// The table stream of the value at idx; userdata compare by identity in scripts, so contents are
// compared through their streams.
inline std::vector<std::uint8_t> StreamOf(Vm& vm, SQInteger idx, bool* complete = nullptr) {
    Tarn::TableStreamWriter writer;
    const bool ok = Tarn::SerializeTable(writer, vm.v, idx);
    if (complete) *complete = ok;
    return writer.Bytes();
}

} // namespace SerializerTest
