#pragma once
// A VM with a `libmise` table bound to a host of the test's own, in a game folder of its own.
#include "mise/script/ScriptAPI.h"
#include "tests/mise/player/PlayerFixtures.h"
#include "tests/support/TempDir.h"
#include "tools/lib/MiseDocumentWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ScriptHostTest {

class ScriptHost : public PlayerTest::VMFixture {
protected:
    ScriptHost() {
        Sqrat::Table libmise(vm);
        Sqrat::RootTable(vm).Bind("libmise", libmise);
        api.Bind(libmise);
    }
    ~ScriptHost() override { api.Release(); }

    void Write(const std::string& name, const char* text) {
        std::string error;
        ASSERT_TRUE(Tools::WriteMiseDocument(text, folder.File(name), error)) << error;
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
    Mise::ScriptAPI api;
};

} // namespace ScriptHostTest
