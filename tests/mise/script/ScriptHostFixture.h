#pragma once
// A VM with a `libmise` table bound to a host of the test's own, in a game folder of its own.
#include "mise/layout/LayoutBinders.h"
#include "mise/model/ModelBinders.h"
#include "mise/script/ScriptAPI.h"
#include "sqrat/sqrat.h"
#include "tests/support/TempDir.h"
#include "tools/lib/MiseDocumentWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ScriptHostTest {

inline void QuietPrint(HSQUIRRELVM, const SQChar*, ...) {}

class ScriptHost : public ::testing::Test {
protected:
    ScriptHost() {
        Mise::RegisterModelBinders();
        Mise::RegisterLayoutBinders();
        vm = sq_open(1024);
        sq_setprintfunc(vm, QuietPrint, QuietPrint);
        EXPECT_EQ(Run("log <- []; function rec(s) { ::log.append(s); }"), "");
        Sqrat::Table libmise(vm);
        Sqrat::RootTable(vm).Bind("libmise", libmise);
        api.Bind(libmise);
    }
    ~ScriptHost() override {
        api.Release();
        sq_close(vm);
    }

    void Write(const std::string& name, const char* text) {
        std::string error;
        ASSERT_TRUE(Tools::WriteMiseDocument(text, folder.File(name), error)) << error;
    }
    // Runs src in the root table; "" or the error.
    std::string Run(const std::string& src) {
        Sqrat::Script script(vm);
        std::string err;
        if (!script.CompileString(src, err, "test")) return "compile: " + err;
        if (!script.Run(err)) return err;
        return "";
    }
    // What the scripts recorded since the last call.
    std::vector<std::string> Log() {
        std::vector<std::string> out;
        Sqrat::Array log(Sqrat::RootTable(vm).GetSlot("log"));
        for (SQInteger i = 0; i < log.GetSize(); ++i) out.push_back(log.GetValue<std::string>(i));
        EXPECT_EQ(Run("log.clear();"), "");
        return out;
    }
    // A document loaded, named for its records and staged.
    std::string Load(const std::string& var, const std::string& call) {
        return Run(var + " <- " + call + "; " + var + ".global.name <- \"" + var + "\"; " + var +
                   ".pl.BeginStage(0);");
    }
    int Services() {
        int n = 0;
        for (Sqrat::ServiceNode* node = Sqrat::ServiceListHead(vm); node; node = node->next)
            n += node->type == &typeid(Mise::ScriptAPI);
        return n;
    }

    TestSupport::GameFolder folder;
    HSQUIRRELVM vm = nullptr;
    Mise::ScriptAPI api;
};

} // namespace ScriptHostTest
