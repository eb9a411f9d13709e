// The document script host as scripts use it: documents loaded through `libmise`, advanced and
// drawn by the host every frame, and destroyed when the last script reference to their table
// goes; environments with instances of their own; the fixed texts of misuse.
#include "tests/mise/script/ScriptHostFixture.h"

namespace ScriptHostTest {
namespace {

// A document whose scripts record what the host makes them do; its layer takes the menu events.
const char* const Recorder = R"(document stName=doc
script
function OnCreate() { rec("create"); }
function Update() { rec(name + ".update"); }
function Draw() { rec(name + ".draw"); }
end
layer stName=menu layerID=1
key beginFrame=0 activeLength=100
script
function OnOK() { rec("menu.ok"); }
function OnNextItem() { rec("menu.next"); }
end
)";

// Clears every document from inside its own Update.
const char* const Clearer = R"(document stName=doc
script
function Update() { rec("clearer.update"); libmise.ClearMise(); }
end
)";

class Documents : public ScriptHost {
protected:
    Documents() {
        Write("a.mise", Recorder);
        Write("clear.mise", Clearer);
    }
};

TEST_F(Documents, DocumentLivesFromItsLoadUntilTheLastScriptReferenceGoes) {
    ASSERT_EQ(Load("d", "libmise.LoadMise(\"a.mise\")"), "");
    Log();
    EXPECT_EQ(api.PendingCount(), 1u);
    EXPECT_TRUE(api.ActiveDocuments().empty());
    // Loaded this frame: neither advanced nor drawn until the next Update made it active, and
    // that Update does not advance it yet.
    api.PrepareDraw();
    EXPECT_EQ(Log(), std::vector<std::string>{});
    api.Update();
    api.PrepareDraw();
    EXPECT_EQ(Log(), std::vector<std::string>{"d.draw"});
    ASSERT_EQ(api.ActiveDocuments().size(), 1u);
    std::weak_ptr<Mise::MiseHolder> held = api.ActiveDocuments()[0];
    EXPECT_EQ(api.PendingCount(), 0u);

    for (int frame = 0; frame < 3; ++frame) {
        api.Update();
        api.PrepareDraw();
        api.Draw(0, 0);
    }
    EXPECT_EQ(Log(), (std::vector<std::string>{"d.update", "d.draw", "d.update", "d.draw",
                                               "d.update", "d.draw"}));

    // Counts beyond the host's own: one for each script reference to the table.
    Mise::Player* player = held.lock()->player.get();
    EXPECT_EQ(player->GetAddedObjectCount(), 1);
    ASSERT_EQ(Run("e <- d;"), "");
    EXPECT_EQ(player->GetAddedObjectCount(), 2);
    ASSERT_EQ(Run("delete d;"), "");
    EXPECT_EQ(player->GetAddedObjectCount(), 1);
    api.Update();
    EXPECT_FALSE(held.expired());
    EXPECT_EQ(Log(), std::vector<std::string>{"d.update"});
    ASSERT_EQ(Run("delete e;"), "");
    EXPECT_EQ(player->GetAddedObjectCount(), 0);
    EXPECT_FALSE(held.expired()); // the host lets go at its next pass, not inside the script
    api.Update();
    EXPECT_TRUE(held.expired());
    EXPECT_TRUE(api.ActiveDocuments().empty());
}

// Layers in a tree: only the roots are bound into the document's environment, the children
// into their parents'. The document lives while the script holds it, and not longer, also after
// its script has made layers (children bound into the environment among them) and deleted one.
TEST_F(Documents, DocumentsWithChildLayersLiveExactlyAsLongAsTheScriptHoldsThem) {
    const std::string oneChild = R"(document stName=tree
script
function Update() { rec("tree.update"); }
end
layer stName=root layerID=1
key beginFrame=0 activeLength=100
layer stName=child layerID=2 parentID=1
key beginFrame=0 activeLength=100
)";
    const std::string documents[] = {oneChild, oneChild + R"(layer stName=grandchild layerID=3 parentID=2
key beginFrame=0 activeLength=100
layer stName=second layerID=4 parentID=1
layer stName=other layerID=5
)"};
    for (const std::string& text : documents) {
        SCOPED_TRACE(text);
        Write("tree.mise", text.c_str());
        ASSERT_EQ(Load("t", "libmise.LoadMise(\"tree.mise\")"), "");
        api.Update();
        ASSERT_EQ(api.ActiveDocuments().size(), 1u);
        std::weak_ptr<Mise::MiseHolder> held = api.ActiveDocuments()[0];
        Mise::Player* player = held.lock()->player.get();
        Log();
        for (int frame = 0; frame < 3; ++frame) {
            api.Update();
            ASSERT_FALSE(held.expired()) << "frame " << frame;
            EXPECT_EQ(player->GetAddedObjectCount(), 1);
        }
        EXPECT_EQ(Log(), (std::vector<std::string>{"tree.update", "tree.update", "tree.update"}));
        ASSERT_EQ(Run("t.pl.CreateLayer(\"\", \"made\", 0, null);"
                      "t.pl.CreateLayer(\"\", \"kid\", 0, t.made);"
                      "t.pl.DeleteLayer(t.pl.CreateLayer(\"\", \"gone\", 1, t.root));"),
                  "");
        for (int frame = 0; frame < 3; ++frame) {
            api.PrepareDraw();
            api.Update();
            ASSERT_FALSE(held.expired()) << "frame " << frame;
            EXPECT_EQ(player->GetAddedObjectCount(), 1);
        }
        ASSERT_EQ(Run("delete t;"), "");
        EXPECT_EQ(player->GetAddedObjectCount(), 0);
        api.Update();
        EXPECT_TRUE(held.expired());
    }
}

// A script that makes and deletes layers all through one stage: the script tables of the deleted
// layers go once nothing holds them (the environment still names the last), and the document's
// count stays what the script holds.
TEST_F(Documents, TheScriptTablesOfDeletedLayersGoOnceNothingHoldsThem) {
    Write("fx.mise", "document stName=fx\nlayer stName=root layerID=1\n"
                     "key beginFrame=0 activeLength=100\n");
    ASSERT_EQ(Load("t", "libmise.LoadMise(\"fx.mise\")"), "");
    api.Update();
    ASSERT_EQ(api.ActiveDocuments().size(), 1u);
    std::weak_ptr<Mise::MiseHolder> held = api.ActiveDocuments()[0];
    Mise::Player* player = held.lock()->player.get();
    // Weak references fetched from an array give their object, or null once it is gone.
    ASSERT_EQ(Run("::made <- [];"
                  "for (local i = 0; i < 200; ++i) {"
                  "  local fx = t.pl.CreateLayer(\"\", \"fx\", 0, null);"
                  "  ::made.append(t.fx.script.weakref());"
                  "  t.pl.DeleteLayer(fx);"
                  "}"),
              "");
    for (int frame = 0; frame < 3; ++frame) {
        api.PrepareDraw();
        api.Update();
    }
    ASSERT_EQ(Run("::alive <- 0; foreach (table in ::made) if (table != null) ::alive++;"), "");
    EXPECT_EQ(Global<int>("alive"), 1);
    EXPECT_EQ(player->GetAddedObjectCount(), 1);
    ASSERT_EQ(Run("delete t; ::made = null;"), "");
    api.Update();
    EXPECT_TRUE(held.expired());
}

TEST_F(Documents, MisuseRaisesItsFixedTextAndChangesNothing) {
    struct Case {
        const char* call;
        const char* error;
    } cases[] = {
        {"libmise.LoadMise()", "Faild to load mise. Invalid arguments."},
        {"libmise.LoadMise(\"a.mise\", true, 1)", "Faild to load mise. Invalid arguments."},
        {"libmise.LoadMise(\"missing.mise\")", "Faild to load mise. [missing.mise]"},
        {"libmise.LoadMise(\"../a.mise\")", "Faild to load mise. [../a.mise]"},
        {"libmise.CaptureMise()", "Faild to capture mise. Invalid arguments."},
        {"libmise.CaptureMise({})", "Faild to capture mise. Invalid arguments."},
        {"libmise.SetFocus()", "Invalid arguments."},
        {"libmise.SetFocus(1)", "Faild to libmise::SetFocus. Invalid args."},
        {"libmise.EnableSuspend()", "Invalid arguments."},
        {"libmise.EnableSuspend(1)", "Faild to libmise::EnableSuspend. Invalid args."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const std::string error = Run(std::string(c.call) + ";");
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    EXPECT_EQ(api.PendingCount(), 0u);
    api.Update();
    EXPECT_TRUE(api.ActiveDocuments().empty());

    // A table without a player is no focus, and without one the events do nothing.
    EXPECT_EQ(Run("libmise.SetFocus({}); libmise.OnOK(); libmise.OnNextItem();"), "");
    EXPECT_EQ(Run("assert(libmise.focus == null);"), "");
}

TEST_F(Documents, ItemEventsReachTheFocusedDocumentsFocusedLayer) {
    ASSERT_EQ(Load("d", "libmise.LoadMise(\"a.mise\")"), "");
    ASSERT_EQ(Run("d.menu.SetFocus(); libmise.SetFocus(d); assert(libmise.focus == d);"), "");
    Log();
    ASSERT_EQ(Run("libmise.OnOK(); libmise.OnNextItem(); libmise.OnCancel();"), "");
    EXPECT_EQ(Log(), (std::vector<std::string>{"menu.ok", "menu.next"}));
}

TEST_F(Documents, ClearFromADocumentsUpdateEndsThePassAndEmptiesBothLists) {
    ASSERT_EQ(Run("c <- libmise.LoadMise(\"clear.mise\"); c.pl.BeginStage(0);"), "");
    ASSERT_EQ(Load("d", "libmise.LoadMise(\"a.mise\")"), "");
    api.Update();
    ASSERT_EQ(Load("late", "libmise.LoadMise(\"a.mise\")"), "");
    std::vector<std::weak_ptr<Mise::MiseHolder>> held = api.ActiveDocuments();
    ASSERT_EQ(held.size(), 2u);
    Log();
    api.Update();
    // The document after the clearing one was not advanced; the pending one never becomes active.
    EXPECT_EQ(Log(), std::vector<std::string>{"clearer.update"});
    EXPECT_TRUE(api.ActiveDocuments().empty());
    EXPECT_EQ(api.PendingCount(), 0u);
    for (const auto& h : held) EXPECT_TRUE(h.expired());
}

TEST_F(Documents, EnvironmentsHaveInstancesOfTheirOwnWhileTheRootKeepsTheDocuments) {
    EXPECT_EQ(Services(), 1);
    ASSERT_EQ(Run("e1 <- libmise.CreateEnv(); e2 <- libmise.CreateEnv();"), "");
    EXPECT_EQ(Services(), 3);
    ASSERT_EQ(Load("d", "e1.LoadMise(\"a.mise\")"), "");
    EXPECT_EQ(api.PendingCount(), 1u);
    Log();
    api.Update();
    api.Update();
    api.PrepareDraw();
    // The root draws it but leaves its advance to the instance that loaded it.
    EXPECT_EQ(Log(), std::vector<std::string>{"d.draw"});
    ASSERT_EQ(Run("e2.Update(); e1.Update();"), "");
    EXPECT_EQ(Log(), std::vector<std::string>{"d.update"});
    // Captured by another environment, it follows that one.
    ASSERT_EQ(Run("e2.CaptureMise(d); e1.Update(); e2.Update();"), "");
    EXPECT_EQ(Log(), std::vector<std::string>{"d.update"});
    // A focus is per environment.
    ASSERT_EQ(Run("e2.SetFocus(d); assert(e2.focus == d && e1.focus == null && "
                  "libmise.focus == null);"),
              "");

    // Dropping an environment's table deletes its instance.
    ASSERT_EQ(Run("e1 = null;"), "");
    EXPECT_EQ(Services(), 2);
    // Clearing through an environment empties the root's lists.
    ASSERT_EQ(Run("e2.ClearMise(); e2.Update();"), "");
    EXPECT_TRUE(api.ActiveDocuments().empty());
}

TEST_F(Documents, ReleaseDestroysDocumentsWhileTheVMIsOpenAndLeavesTheServiceList) {
    ASSERT_EQ(Load("d", "libmise.LoadMise(\"a.mise\")"), "");
    ASSERT_EQ(Run("e <- libmise.CreateEnv();"), "");
    api.Update();
    std::weak_ptr<Mise::MiseHolder> held = api.ActiveDocuments()[0];
    api.Release();
    EXPECT_TRUE(held.expired());
    EXPECT_EQ(Services(), 0);
    EXPECT_EQ(api.vm, nullptr);
    // The table was emptied, and so were the environments made through it.
    EXPECT_EQ(Run("assert(!(\"LoadMise\" in libmise) && !(\"LoadMise\" in e));"), "");
}

TEST_F(Documents, NamedValuesAndBindingByName) {
    int value = 0;
    EXPECT_NE(api.GetValue("speed", &value), 0);
    EXPECT_NE(api.SetValue(nullptr, 1), 0);
    EXPECT_EQ(api.SetValue("speed", 7), 0);
    EXPECT_NE(api.GetValue("speed", nullptr), 0);
    EXPECT_EQ(api.GetValue("speed", &value), 0);
    EXPECT_EQ(value, 7);

    Mise::ScriptAPI other;
    EXPECT_FALSE(other.BindNamed(vm, ""));
    EXPECT_FALSE(other.BindNamed(nullptr, "plugin"));
    ASSERT_EQ(Run("plugin <- 5;"), "");
    EXPECT_TRUE(other.BindNamed(vm, "plugin"));
    EXPECT_EQ(Run("assert(typeof plugin == \"table\" && \"LoadMise\" in plugin && "
                  "plugin.focus == null);"),
              "");
    other.Release();
}

} // namespace
} // namespace ScriptHostTest
