// Layers in scripts: binding a document's layer tree into an environment, the script class with
// its properties, children and layout members, the menu events, focus and unbinding.
#include "mise/model/Layer.h"
#include "mise/model/MiseData.h"
#include "tests/mise/model/ModelFixtures.h"
#include "tools/lib/MiseDocumentWriter.h"

#include <gtest/gtest.h>

namespace {

using port::d3d9::E_FAIL;

// A layout that reports a size to its layer.
class SizedLayout final : public Mise::LayerLayout {
public:
    static Mise::Binder<SizedLayout>& StaticBinder() {
        static Mise::Binder<SizedLayout> binder("SizedLayout", nullptr,
                                                [](Mise::TMemBinder<SizedLayout>& t) {
                                                    t.AddValue("w", &SizedLayout::w);
                                                    t.AddValue("h", &SizedLayout::h);
                                                });
        return binder;
    }
    Mise::IPropertyBinder* GetBinder() override { return &StaticBinder(); }
    bool Save(Mise::IFileIO* io) override { return ModelTest::SaveWhole(this, io); }
    bool Load(Mise::IFileIO* io, int version) override {
        return ModelTest::LoadWhole(this, io, version);
    }
    bool QueryInterface(const std::type_info& type, void** out) override {
        return Mise::QueryOwnThenBase<SizedLayout, Mise::BaseSerializable>(this, type, out);
    }
    void Release() override { delete this; }
    Mise::LayoutPtr Clone() override { return Mise::AdoptLayout(new SizedLayout(*this)); }
    Mise::HRESULT Update() override { return 0; }
    Mise::HRESULT Draw(float, float) override { return 0; }
    Mise::HRESULT BindScript() override {
        ++binds;
        return 0;
    }
    void GetLayerSize(float& width, float& height) override {
        width = w;
        height = h;
    }

    float w = 0.0f, h = 0.0f;
    static inline int binds = 0;
};

// The layers the focus handler was given.
std::vector<std::string>& Focused() {
    static std::vector<std::string> names;
    return names;
}

class LayerScriptTest : public ModelTest::VMTest {
protected:
    LayerScriptTest() {
        Mise::RegisterBinders<SizedLayout>();
        env = NewTable();
        Sqrat::RootTable(vm).SetValue("env", env);
    }
    ~LayerScriptTest() override { Mise::Layer::SetFocusHandler(nullptr); }

    // The document described, read back as the player reads it (parents linked).
    void Load(const std::string& text) {
        std::string error;
        const std::vector<std::uint8_t> bytes = Tools::MiseDocumentBytes(text, error);
        ASSERT_EQ(error, "");
        TestSupport::MemoryFileIO io({bytes.begin() + 12, bytes.end()});
        doc = std::make_unique<Mise::MiseData>();
        ASSERT_TRUE(doc->Load(&io, 1));
    }
    Mise::Layer& Layer(const std::string& name) {
        for (const auto& layer : doc->layers)
            if (layer->stName == name) return *layer;
        ADD_FAILURE() << "no layer " << name;
        return *doc->layers.front();
    }
    // Binds the document's top-level layers into env, as the player does.
    void BindAll() {
        for (const auto& layer : doc->layers)
            if (!layer->parent.lock()) {
                ASSERT_EQ(layer->BindScript(env), 0) << layer->stName;
            }
    }
    // The value of the expression, evaluated with env as this, as text; the error when it fails.
    std::string Eval(const std::string& expression) {
        const SQInteger top = sq_gettop(vm);
        const std::string src = "return " + expression + ";";
        if (SQ_FAILED(sq_compilebuffer(vm, src.data(), SQInteger(src.size()), "eval", SQTrue)))
            return "compile error";
        sq_pushobject(vm, env.GetObject());
        std::string out;
        if (SQ_FAILED(sq_call(vm, 1, SQTrue, SQFalse))) {
            out = "error: " + Sqrat::LastErrorString(vm);
        } else {
            const SQChar* text = nullptr;
            if (sq_gettype(vm, -1) == OT_NULL)
                out = "null";
            else if (SQ_SUCCEEDED(sq_tostring(vm, -1)) && SQ_SUCCEEDED(sq_getstring(vm, -1, &text)))
                out = text;
        }
        sq_settop(vm, top);
        return out;
    }

    Sqrat::Table env;
    std::unique_ptr<Mise::MiseData> doc;
};

const char* const Tree = R"(layer layerID=1 stName=root dst_x=5 dst_y=6 sampling_filter=0
  script
    function Name() { return layer.stName; }
    shared <- "root's";
  end
layer layerID=2 parentID=1 stName=child dst_x=1
  script
    order.append("child");
    function Name() { return layer.stName + " under " + root.stName; }
    function ReadShared() { return shared; }
  end
layer layerID=3 parentID=2 stName=leaf
  key beginFrame=0 activeLength=10
    layout SizedLayout w=32 h=24
  script
    order.append("leaf");
  end
)";

TEST_F(LayerScriptTest, BindingMakesTheTreeReachableFromTheEnvironment) {
    Load(Tree);
    const int layoutBinds = SizedLayout::binds;
    ASSERT_EQ(Run("env.order <- [];"), "");
    BindAll();
    EXPECT_EQ(SizedLayout::binds, layoutBinds + 1) << "the leaf's layout binds with the leaf";
    const std::pair<const char*, const char*> cases[] = {
        {"root.stName", "root"},
        {"root.layerID", "1"},
        {"root.ox", "5"},
        {"root.oy", "6"},
        {"root.x", "5"},
        {"root.dst_y", "6"},
        {"root.sampling_filter", "0"},
        {"root.GetChildCount()", "1"},
        {"root.GetChild(0).stName", "child"},
        {"root.GetChild(0) == root.child", "true"},
        {"root.GetChild(1)", "null"},
        {"root.GetChild(-1)", "null"},
        {"root.child.leaf.layerID", "3"},
        {"root.child.leaf.width", "32"},
        {"root.child.leaf.height", "24"},
        {"root.width", "0"},
        {"root.script.Name()", "root"},
        {"root.script.layer.layerID", "1"},
        {"root.script.layer == root", "false"},
        {"root.script.child == root.child", "true"},
        {"root.child.script.Name()", "child under root"},
        {"root.child.script.ReadShared()", "root's"},
        {"root.script.order.len()", "2"},
        {"root.script.order[0] + root.script.order[1]", "leafchild"},
        {"root.layout", "null"},
        {"root.resource", "null"},
        {"root.physics", "null"},
        {"root.nosuch", "error: the index 'nosuch' does not exist"},
        {"root.GetChild()", "error: Invalid arguments."},
        {"root.GetChildCount(1)", "error: Invalid arguments."},
    };
    for (const auto& [expression, value] : cases)
        EXPECT_EQ(Eval(expression), value) << expression;

    ASSERT_EQ(Run("env.root.x = 7.5; env.root.yPrev = 2; env.root.visible = false;"
                  "env.root.layout = 3;"),
              "");
    EXPECT_EQ(Eval("root.dst_x"), "7.5");
    EXPECT_EQ(Layer("root").dst_x, 7.5f);
    EXPECT_EQ(Eval("root.prev_y"), "2");
    EXPECT_FALSE(Layer("root").visible);
    EXPECT_EQ(Eval("root.layout"), "3") << "plain members take any value";
    EXPECT_EQ(Run("env.root.width = 1;"), "the index 'width' does not exist");
}

TEST_F(LayerScriptTest, AliasPropertiesReachTheLayoutFieldsOnceSet) {
    Load("layer layerID=1 stName=a\n");
    BindAll();
    EXPECT_EQ(Eval("a.alpha"), "null");
    ASSERT_EQ(Run("env.a.alpha = 0.5;"), "");
    EXPECT_EQ(Eval("a.alpha"), "null") << "the assignment went nowhere";
    EXPECT_EQ(Eval("a.blend"), "null");
    float alpha = 1.0f;
    std::int32_t blend = 2;
    Mise::Layer& a = Layer("a");
    a.alpha = &alpha;
    a.blend = &blend;
    EXPECT_EQ(Eval("a.alpha"), "1");
    ASSERT_EQ(Run("env.a.alpha = 0.25; env.a.blend = 3;"), "");
    EXPECT_EQ(alpha, 0.25f);
    EXPECT_EQ(blend, 3);
    EXPECT_EQ(Eval("a.blend"), "3");
    a.alpha = nullptr;
    a.blend = nullptr;
}

// Names the layer lacks go to the layout its current key frame shows; a child of that name
// comes first.
TEST_F(LayerScriptTest, LayoutMembersAreReachedThroughTheCurrentKeyFrame) {
    Load(R"(layer layerID=1 stName=a
  key beginFrame=0 activeLength=10
    layout SizedLayout
layer layerID=2 parentID=1 stName=Shadowed
)");
    BindAll();
    ASSERT_EQ(Run("env.a.script.layout <- { w = 3, Size = function() { return w; }, "
                  "Shadowed = 1, Nothing = null };"),
              "");
    EXPECT_EQ(Eval("a.Size()"), "error: the index 'Size' does not exist")
        << "no key frame was applied yet";
    ASSERT_EQ(Layer("a").ApplyKeyFrame(0, doc->resources), 0);
    EXPECT_EQ(Eval("a.Size()"), "3") << "the function runs with the layout as this";
    EXPECT_EQ(Eval("a.w"), "3");
    EXPECT_EQ(Eval("a.Shadowed.layerID"), "2");
    EXPECT_EQ(Eval("a.Nothing"), "error: the index 'Nothing' does not exist");
    EXPECT_EQ(Eval("a.stName"), "a");
}

TEST_F(LayerScriptTest, EventsCallTheScriptFunctionsOfTheirNames) {
    Load(R"(layer layerID=1 stName=a
  script
    calls <- "";
    function OnOK() { calls += "ok " + layer.stName; }
    function OnCancel(x) { }
    function OnNextPage() { throw "page"; }
  end
)");
    ASSERT_EQ(Run("env.OnPrevPage <- function() { calls += \"env\"; }"), "");
    Mise::Layer& a = Layer("a");
    EXPECT_EQ(a.OnOK(), E_FAIL) << "not bound yet";
    BindAll();
    using Event = Mise::HRESULT (Mise::Layer::*)();
    struct Case {
        const char* name;
        Event event;
        Mise::HRESULT result;
        const char* calls; // after the event
        const char* thrown;
    };
    const Case cases[] = {
        {"OnOK", &Mise::Layer::OnOK, 0, "ok a", nullptr},
        {"OnPrevPage", &Mise::Layer::OnPrevPage, 0, "ok aenv", nullptr},
        {"OnNextItem", &Mise::Layer::OnNextItem, E_FAIL, "ok aenv", nullptr},
        {"OnPrevItem", &Mise::Layer::OnPrevItem, E_FAIL, "ok aenv", nullptr},
        {"OnCancel", &Mise::Layer::OnCancel, 0, "ok aenv", "wrong number of parameters"},
        {"OnNextPage", &Mise::Layer::OnNextPage, 0, "ok aenv", "page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.thrown) {
            try {
                (a.*c.event)();
                ADD_FAILURE() << "nothing thrown";
            } catch (const Sqrat::Exception& e) {
                EXPECT_NE(std::string(e.Message()).find(c.thrown), std::string::npos)
                    << e.Message();
            }
        } else {
            EXPECT_EQ((a.*c.event)(), c.result);
        }
        EXPECT_EQ(Eval("a.script.calls"), c.calls);
    }
}

TEST_F(LayerScriptTest, UnbindingEmptiesTheScriptTableAndLetsGoOfTheEnvironment) {
    Load(R"(layer layerID=1 stName=a
  script
    function OnOK() {}
    n <- 1;
  end
)");
    BindAll();
    ASSERT_EQ(Run("kept <- env.a.script; env.a.layout = 1; env.a.physics = 2;"), "");
    Mise::Layer& a = Layer("a");
    ASSERT_TRUE(a.script.IsBound());
    a.UnbindScript();
    EXPECT_FALSE(a.script.IsBound());
    EXPECT_EQ(Eval("::kept.len()"), "0");
    EXPECT_EQ(Eval("::kept.getdelegate()"), "null");
    EXPECT_EQ(Eval("a.script"), "null");
    EXPECT_EQ(Eval("a.layout"), "null");
    EXPECT_EQ(Eval("a.physics"), "2") << "only script, layout and resource are let go";
    EXPECT_EQ(a.OnOK(), E_FAIL);
    a.UnbindScript();
}

TEST_F(LayerScriptTest, SetFocusHandsTheLayerToThePlayer) {
    Load("layer layerID=1 stName=a\nlayer layerID=2 parentID=1 stName=b\n");
    BindAll();
    Focused().clear();
    EXPECT_EQ(Eval("a.SetFocus()"), "null") << "no handler: nothing happens";
    Mise::Layer::SetFocusHandler([](const Sqrat::Object& player, Mise::Layer& layer) {
        Focused().push_back(player.Cast<std::string>() + ":" + layer.stName);
    });
    EXPECT_EQ(Eval("a.SetFocus()"), "null") << "no pl: nothing happens";
    ASSERT_EQ(Run("env.pl <- \"player\";"), "");
    const std::pair<const char*, const char*> cases[] = {
        {"a.SetFocus()", "null"},
        {"a.b.SetFocus()", "null"},
        {"a.SetFocus(1)", "error: Invalid arguments."},
        {"a.SetFocus.call({})", "error: Faild to libmise::SetFocus. Invalid args."},
    };
    for (const auto& [expression, value] : cases)
        EXPECT_EQ(Eval(expression), value) << expression;
    EXPECT_EQ(Focused(), (std::vector<std::string>{"player:a", "player:b"}));
}

TEST_F(LayerScriptTest, ScriptsLinkResources) {
    Load("layer layerID=1 stName=a\nresource TestResource resourceID=7 stName=tex\n");
    BindAll();
    ASSERT_EQ(doc->resources.front()->AddToTable(env, ""), 0);
    const std::pair<const char*, const char*> cases[] = {
        {"a.AssociateResource(5)", "error: Invalid arguments."},
        {"a.AssociateResource({})", "error: Invalid arguments."},
        {"a.AssociateResource(a)", "error: Invalid arguments."},
        {"a.AssociateResource()", "error: Invalid arguments."},
    };
    for (const auto& [expression, value] : cases)
        EXPECT_EQ(Eval(expression), value) << expression;
    ASSERT_EQ(Run("env.a.AssociateResource(env.tex);"), "");
    EXPECT_EQ(Layer("a").resource, doc->resources.front());
    EXPECT_EQ(Layer("a").resourceID, 7);
    ASSERT_EQ(Run("env.a.AssociateResource(null);"), "");
    EXPECT_EQ(Layer("a").resource, nullptr);
    EXPECT_EQ(Layer("a").resourceID, -1);
}

// A script that keeps a layer after its document is gone gets an error, not freed memory.
TEST_F(LayerScriptTest, InstancesOutlivingTheirLayerNoLongerReachIt) {
    Load("layer layerID=1 stName=a\n");
    BindAll();
    ASSERT_EQ(Run("kept <- env.a; keptLayer <- env.a.script.layer;"), "");
    Layer("a").UnbindScript();
    doc.reset();
    EXPECT_NE(Run("::kept.stName;"), "");
    EXPECT_NE(Run("::keptLayer.GetChildCount();"), "");
    EXPECT_NE(Run("::kept.nosuch;"), "");
}

TEST_F(LayerScriptTest, BindingFailuresAndParentLoops) {
    Load("layer layerID=1 stName=a\nlayer layerID=2 stName=b\n");
    Mise::Layer& a = Layer("a");
    Mise::Layer& b = Layer("b");
    EXPECT_EQ(a.BindScript(Sqrat::Object()), E_FAIL);
    EXPECT_EQ(Mise::Layer::RegisterClass(nullptr), port::d3d9::E_INVALIDARG);
    // Links made at run time can close a loop that loading would refuse.
    b.SetParent(&a);
    a.SetParent(&b);
    EXPECT_EQ(a.BindScript(env), 0);
    EXPECT_EQ(Eval("a.b.stName"), "b");
    EXPECT_EQ(Eval("a.b.a.stName"), "a");
    a.SetParent(nullptr);
    a.UnbindScript();
    b.UnbindScript();
}

} // namespace
