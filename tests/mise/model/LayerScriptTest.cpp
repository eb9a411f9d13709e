// Layers in scripts: binding a document's layer tree into an environment, the script class with
// its properties, children and layout members, the menu events, focus, unbinding, and the blits
// a layer's script queues.
#include "mise/model/Layer.h"
#include "mise/model/MiseData.h"
#include "tests/mise/model/DocumentGraphics.h"
#include "tests/mise/model/ModelFixtures.h"
#include "tools/lib/MiseDocumentWriter.h"

#include <gtest/gtest.h>

namespace {

using port::d3d9::E_FAIL;

// A layout that reports a size to its layer.
class SizedLayout final : public Mise::LayerLayout {
public:
    // The binder is built at the first call and stays at one address afterwards, so each caller
    // gets the same object. Its value names, w and h, are the ones a document writes, as in
    // "layout SizedLayout w=32 h=24".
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
    // The object deletes itself, so it must come from new and must not be touched once released.
    // Clone keeps to this by handing a new object to AdoptLayout.
    void Release() override { delete this; }
    Mise::LayoutPtr Clone() override { return Mise::AdoptLayout(new SizedLayout(*this)); }
    Mise::HRESULT Update() override { return 0; }
    Mise::HRESULT Draw(float, float) override { return 0; }
    Mise::HRESULT BindScript() override {
        ++binds;
        return 0;
    }
    // The layer's width and height in scripts come from here: w=32 and h=24 in the document are
    // read back as leaf.width and leaf.height.
    void GetLayerSize(float& width, float& height) override {
        width = w;
        height = h;
    }

    float w = 0.0f, h = 0.0f;
    // The counter is shared by all instances and is not reset between tests, so a test has to
    // compare it with the value it had before.
    static inline int binds = 0;
};

// The layers the focus handler was given.
std::vector<std::string>& Focused() {
    // The list is static because the focus handler below captures nothing and needs a place it can
    // reach. It lasts from one test to the next, so a test clears it before use.
    static std::vector<std::string> names;
    return names;
}

class LayerScriptTest : public ModelTest::VMTest {
protected:
    LayerScriptTest() {
        // The layout class must be registered before a document that names it is read. The
        // environment table is also put into the root table as env, which is how the scripts given
        // to Run get at it.
        Mise::RegisterBinders<SizedLayout>();
        env = NewTable();
        Sqrat::RootTable(vm).SetValue("env", env);
    }
    // The handler belongs to the class and not to a layer, so it would stay in place for the next
    // test. SetFocusHandsTheLayerToThePlayer, for one, begins by relying on there being none.
    ~LayerScriptTest() override { Mise::Layer::SetFocusHandler(nullptr); }

    // The document described, read back as the player reads it (parents linked).
    void Load(const std::string& text) {
        std::string error;
        const std::vector<std::uint8_t> bytes = Tools::MiseDocumentBytes(text, error);
        // The error is checked before the bytes are used, because the next line steps over the
        // first 12 of them and those must exist.
        ASSERT_EQ(error, "");
        TestSupport::MemoryFileIO io({bytes.begin() + 12, bytes.end()});
        doc = std::make_unique<Mise::MiseData>();
        ASSERT_TRUE(doc->Load(&io, 1));
    }
    Mise::Layer& Layer(const std::string& name) {
        for (const auto& layer : doc->layers)
            if (layer->stName == name) return *layer;
        // A function that returns a reference can't use ASSERT, so the failure is recorded and the
        // first layer stands in. The document must have at least one layer for that.
        ADD_FAILURE() << "no layer " << name;
        return *doc->layers.front();
    }
    // Binds the document's top-level layers into env, as the player does.
    void BindAll() {
        for (const auto& layer : doc->layers)
            if (!layer->parent.lock()) {
                // Layers with a parent are passed over because BindScript goes down to the
                // children itself, and they appear under their parent, not in env.
                ASSERT_EQ(layer->BindScript(env), 0) << layer->stName;
            }
    }
    // The value of the expression, evaluated with env as this, as text; the error when it fails.
    std::string Eval(const std::string& expression) {
        // The height of the stack is noted here and restored at the end, so the closure, the
        // result and its text are all dropped however the call went.
        const SQInteger top = sq_gettop(vm);
        const std::string src = "return " + expression + ";";
        if (SQ_FAILED(sq_compilebuffer(vm, src.data(), SQInteger(src.size()), "eval", SQTrue)))
            return "compile error";
        // The environment is pushed as the one argument of the call, which makes it `this`. Names
        // such as root or a are then looked up in env without a prefix.
        sq_pushobject(vm, env.GetObject());
        std::string out;
        // The call asks for a result and tells the VM not to hand errors to its error handler. A
        // failed call leaves the message in the VM, where LastErrorString fetches it.
        if (SQ_FAILED(sq_call(vm, 1, SQTrue, SQFalse))) {
            out = "error: " + Sqrat::LastErrorString(vm);
        } else {
            const SQChar* text = nullptr;
            // Null is tested first because the VM's own text for it is not the plain word. The
            // text pointer belongs to a string on the stack, so it is copied into out before the
            // stack is cut back.
            if (sq_gettype(vm, -1) == OT_NULL)
                out = "null";
            else if (SQ_SUCCEEDED(sq_tostring(vm, -1)) && SQ_SUCCEEDED(sq_getstring(vm, -1, &text)))
                out = text;
        }
        sq_settop(vm, top);
        return out;
    }

    // Members are destroyed in reverse order: the document goes first, then env, and the VM in the
    // base class after both, so the table reference is given back while its VM is still there.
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
    // The list has to exist before binding, because the scripts of child and leaf append to it
    // while they are run by BindAll.
    ASSERT_EQ(Run("env.order <- [];"), "");
    BindAll();
    EXPECT_EQ(SizedLayout::binds, layoutBinds + 1) << "the leaf's layout binds with the leaf";
    // The order "leafchild" shows that a layer's children are bound before its own script runs.
    // ReadShared finds `shared` in the script table of the parent, and Name finds root further
    // out. The layer a script sees is another instance than the one in env, so comparing them
    // gives false although both reach the same layer. Indexes outside the children, 1 and -1, give
    // null and no error.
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

    // x and dst_x are two names for one field, as are yPrev and prev_y, so a write through one is
    // read through the other and in the C++ object. width is different: it is taken from the
    // layout, and assigning to it fails with the same message as an unknown name.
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
    // alpha and blend are pointers to fields kept elsewhere. While they are null, reading gives
    // null and writing is accepted without effect.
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
    // The pointers lead to local variables of this test, while the document lives on in the
    // fixture until after the body. They are cleared so that the layer is not left pointing at
    // variables that have ended.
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
    // The script table's layout member is filled by hand, so the test decides exactly which
    // members a lookup can find. The value null is among them on purpose.
    ASSERT_EQ(Run("env.a.script.layout <- { w = 3, Size = function() { return w; }, "
                  "Shadowed = 1, Nothing = null };"),
              "");
    EXPECT_EQ(Eval("a.Size()"), "error: the index 'Size' does not exist")
        << "no key frame was applied yet";
    // Frame 0 lies in the key frame's span of 0 to 9, so the layer now has a current key frame.
    // From here a name the layer lacks is passed on to the layout.
    ASSERT_EQ(Layer("a").ApplyKeyFrame(0, doc->resources), 0);
    EXPECT_EQ(Eval("a.Size()"), "3") << "the function runs with the layout as this";
    EXPECT_EQ(Eval("a.w"), "3");
    // The number 2 is the child's. Had the layout been asked first, its Shadowed = 1 would have
    // come back, and that has no layerID. A layout member whose value is null counts as not there.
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
    // The layer's script has no function of this name, so the event has to find it out in env. It
    // still runs on the layer's script table, as it adds to the `calls` declared there.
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
    // The rows run in order on one layer, so `calls` builds up: "ok a" after the first and "ok
    // aenv" from the second on. An event with no function anywhere gives E_FAIL and throws
    // nothing. A function that exists but can't be called without arguments, or throws, comes out
    // as a Sqrat exception.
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
                // This is reached when the event returns normally. It records the failure without
                // throwing, so the handler below does not take it for the expected exception.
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
    // The extra reference keeps the script table alive after the layer drops it, so its contents
    // can be looked at. The two values set on the layer tell apart what unbinding clears and what
    // it leaves.
    ASSERT_EQ(Run("kept <- env.a.script; env.a.layout = 1; env.a.physics = 2;"), "");
    Mise::Layer& a = Layer("a");
    ASSERT_TRUE(a.script.IsBound());
    a.UnbindScript();
    EXPECT_FALSE(a.script.IsBound());
    // Unbinding empties the table itself and takes away its delegate. Dropping just the layer's
    // reference would not do, since whoever keeps the table would still hold its functions and the
    // environment behind it.
    EXPECT_EQ(Eval("::kept.len()"), "0");
    EXPECT_EQ(Eval("::kept.getdelegate()"), "null");
    EXPECT_EQ(Eval("a.script"), "null");
    EXPECT_EQ(Eval("a.layout"), "null");
    EXPECT_EQ(Eval("a.physics"), "2") << "only script, layout and resource are let go";
    EXPECT_EQ(a.OnOK(), E_FAIL);
    // A second call on a layer that is no longer bound must pass without harm.
    a.UnbindScript();
}

TEST_F(LayerScriptTest, SetFocusHandsTheLayerToThePlayer) {
    Load("layer layerID=1 stName=a\nlayer layerID=2 parentID=1 stName=b\n");
    BindAll();
    Focused().clear();
    EXPECT_EQ(Eval("a.SetFocus()"), "null") << "no handler: nothing happens";
    // The handler gets whatever env.pl holds and the layer itself. The test joins them into one
    // text, so each record shows both.
    Mise::Layer::SetFocusHandler([](const Sqrat::Object& player, Mise::Layer& layer) {
        Focused().push_back(player.Cast<std::string>() + ":" + layer.stName);
    });
    EXPECT_EQ(Eval("a.SetFocus()"), "null") << "no pl: nothing happens";
    ASSERT_EQ(Run("env.pl <- \"player\";"), "");
    // The child finds pl as well, although it is bound under its parent and not directly in env.
    // Calling the method on a plain table gives a message of its own. The two refused calls must
    // not reach the handler, so the list ends with two names and not four.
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
    // The resource is put into env first, where the scripts find it under its own name, tex.
    ASSERT_EQ(doc->resources.front()->AddToTable(env, ""), 0);
    // A number, a table, an instance of another native class and no argument at all are refused
    // alike. The third is the telling one: a layer is a native object too, so the check has to
    // look at its class.
    const std::pair<const char*, const char*> cases[] = {
        {"a.AssociateResource(5)", "error: Invalid arguments."},
        {"a.AssociateResource({})", "error: Invalid arguments."},
        {"a.AssociateResource(a)", "error: Invalid arguments."},
        {"a.AssociateResource()", "error: Invalid arguments."},
    };
    for (const auto& [expression, value] : cases)
        EXPECT_EQ(Eval(expression), value) << expression;
    // Linking sets both the pointer and the number, 7. Null takes the link away again and sets the
    // number back to -1, so the two fields stay in step.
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
    // Two instances are kept, the one from env and the one from the script table, because each has
    // to notice on its own that the layer has gone.
    ASSERT_EQ(Run("kept <- env.a; keptLayer <- env.a.script.layer;"), "");
    Layer("a").UnbindScript();
    doc.reset();
    EXPECT_NE(Run("::kept.stName;"), "");
    EXPECT_NE(Run("::keptLayer.GetChildCount();"), "");
    // A name the layer does not have goes through the lookup of children and layout members, a
    // different path from a plain property, and that must stop at a dead layer too.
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
    // Each layer is now both parent and child of the other. Binding goes down through the
    // children, so it must notice a layer it has already entered or it would not end.
    EXPECT_EQ(a.BindScript(env), 0);
    EXPECT_EQ(Eval("a.b.stName"), "b");
    EXPECT_EQ(Eval("a.b.a.stName"), "a");
    // The loop is opened before unbinding, and both layers are then unbound by name.
    a.SetParent(nullptr);
    a.UnbindScript();
    b.UnbindScript();
}

// The device comes first and goes last, after the VM has let go of every resource.
struct WithGraphics {
    ModelTest::DocumentGraphics graphics;
};

// The order of the bases matters. WithGraphics stands first, so it is built before the VM's
// fixture and destroyed after it. The other way round the device would go while the VM still held
// textures.
class LayerBlitTest : public WithGraphics, public LayerScriptTest {
protected:
    static constexpr std::uint32_t Black = 0xFF000000, Red = 0xFFFF0000, Green = 0xFF00FF00,
                                   Blue = 0xFF0000FF;

    // Layer a at (10, 20) with the given script, and 4 x 4 pictures red, green and blue,
    // loaded and reachable from the environment under those names.
    void LoadWithPictures(const std::string& script) {
        ASSERT_TRUE(graphics.Ok());
        // The files must be on disk before LoadResources looks for them, and the resources must be
        // in env before BindAll, so that the layer's script finds red, green and blue by name.
        for (auto [name, colour] : {std::pair{"red", Red}, {"green", Green}, {"blue", Blue}})
            ASSERT_TRUE(ModelTest::DocumentGraphics::WritePicture(std::string(name) + ".png", 4, 4,
                                                                  colour));
        Load("layer layerID=1 stName=a dst_x=10 dst_y=20 sampling_filter=0\n"
             "  script\n" +
             script +
             "\n  end\n"
             "resource ImageResource resourceID=1 stName=red stTextureName=red.png\n"
             "resource ImageResource resourceID=2 stName=green stTextureName=green.png\n"
             "resource ImageResource resourceID=3 stName=blue stTextureName=blue.png\n");
        ASSERT_TRUE(doc->LoadResources("", false));
        for (const Mise::ResourcePtr& resource : doc->resources)
            ASSERT_EQ(resource->AddToTable(env, ""), 0);
        BindAll();
    }
    // These are the records still waiting in the queue of layer a. Nothing here submits them, so a
    // test can read them and queue more.
    std::vector<Mise::ShapeQueue::Record> Queued() {
        return Layer("a").GetShapeQueue().PendingRecords();
    }
};

TEST_F(LayerBlitTest, ScriptArgumentsAreCheckedAndRecordedAsTheQueueTakesThem) {
    LoadWithPictures("");
    // Plain is a class made in script, so its instance has no native object behind it. It checks
    // that a source which is an instance is not yet taken for a resource.
    ASSERT_EQ(Run("class Plain {}; plain <- Plain();"), "");
    // The first rows have one argument too many or too few, and the next two are called on
    // something that is no layer. A source that carries no native object has its own message,
    // while an argument that is not a number gets the general one. Neither the string "0" nor true
    // is converted to a number.
    const std::pair<const char*, const char*> refused[] = {
        {"a.BitBlt(0, 0, 4, 4, red, 0, 0, 0)", "Invalid arguments."},
        {"a.Blit(0, 0, 4, 4, red, 0, 0, 0, 1, 1)", "Invalid arguments."},
        {"a.BitBltPS(0, 0, 4, 4, red, 0, 0)", "Invalid arguments."},
        {"a.StretchBlt(0, 0, 4, 4, red, 0, 0, 4)", "Invalid arguments."},
        {"a.BlitRotate(1, 2)", "Invalid arguments."},
        {"a.BlitScale(1, 2, 3)", "Invalid arguments."},
        {"a.BlitTranslate(1)", "Invalid arguments."},
        {"a.SetBlend(1)", "Invalid arguments."},
        {"a.SetBltOrder()", "Invalid arguments."},
        {"a.BitBlt.call({}, 0, 0, 4, 4, red, 0, 0, 0, 1)", "Invalid arguments."},
        {"a.SetBlend.call(red, 0, 1)", "Invalid arguments."},
        {"a.BitBlt(0, 0, 4, 4, 7, 0, 0, 0, 1)", "Faild to BitBlt. Invalid args."},
        {"a.Blit(0, 0, 4, 4, null, 0, 0, 0, 1)", "Faild to BitBlt. Invalid args."},
        {"a.BitBltPS(0, 0, 4, 4, {}, 0, 0, 1)", "Faild to BitBlt. Invalid args."},
        {"a.StretchBlt(0, 0, 4, 4, ::plain, 0, 0, 4, 4)", "Faild to BitBlt. Invalid args."},
        {"a.BitBlt(\"0\", 0, 4, 4, red, 0, 0, 0, 1)", "Invalid arguments."},
        {"a.StretchBlt(0, 0, 4, 4, red, 0, 0, 4, null)", "Invalid arguments."},
        {"a.BlitTranslate(1, true)", "Invalid arguments."},
        {"a.SetBlend(1, \"x\")", "Invalid arguments."},
    };
    for (const auto& [expression, error] : refused)
        EXPECT_EQ(Eval(expression), std::string("error: ") + error) << expression;
    EXPECT_TRUE(Queued().empty()) << "a refused call queues nothing";

    // Sources that carry a native object but are no picture: the queue refuses them quietly.
    EXPECT_EQ(Eval("a.BitBlt(0, 0, 4, 4, a, 0, 0, 0, 1)"), "null");
    EXPECT_EQ(Eval("a.StretchBlt(0, 0, 4, 4, a.script.layer, 0, 0, 4, 4)"), "null");
    EXPECT_TRUE(Queued().empty());

    // The calls run in order and partly depend on each other: the blend and alpha given to
    // SetBlend are used by the StretchBlt after it. Ten calls leave eight records, because
    // SetBlend and SetBltOrder queue none.
    const char* const accepted[] = {
        "a.BitBlt(1.9, -2.9, 3, 4, red, 5, 6, 2, 1.7)",
        "a.Blit(0, 0, 1, 1, green, 0, 0, 0.5, -0.2)",
        "a.SetBlend(3.7, 0.25)",
        "a.StretchBlt(7, 8, 64, 16, blue, 1, 2, 32, 32)",
        "a.BitBltPS(0, 0, 2, 2, red, 0, 0, 9)",
        "a.BlitScale(2, 3, 4, 5)",
        "a.BlitRotate(30, 1.5, 2)",
        "a.BlitTranslate(10, 11.5)",
        "a.SetBltOrder(5)",
        "a.script.layer.BlitTranslate(1, 0)",
    };
    for (const char* expression : accepted)
        EXPECT_EQ(Eval(expression), "null") << expression;
    // In the first record 1.9 and -2.9 are cut towards zero to 1 and -2, and alpha 1.7 is held to
    // 1. In the second, blend 0.5 becomes 0 and alpha -0.2 becomes 0. BitBltPS names its own
    // blend, 1, but takes alpha 0.25 from SetBlend. Each blit has a texture index of its own, so
    // red appears as 0 and again as 3. The transforms have kind 2, with their numbers in the
    // alpha, x, y and d fields and no texture.
    struct Expected {
        std::int32_t kind, blend;
        float a, b, c, d;
        std::int32_t srcX, srcY, srcW, srcH, dstW, dstH, shader, texture;
    } expected[] = {
        {0, 2, 1.0f, 1, -2, 0, 5, 6, 3, 4, 3, 4, -1, 0},
        {0, 0, 0.0f, 0, 0, 0, 0, 0, 1, 1, 1, 1, -1, 1},
        {0, 3, 0.25f, 7, 8, 0, 1, 2, 32, 32, 64, 16, -1, 2},
        {0, 1, 0.25f, 0, 0, 0, 0, 0, 2, 2, 2, 2, 9, 3},
        {2, 0, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, -1, -1},
        {2, 1, 30, 1.5f, 2, 0, 0, 0, 0, 0, 0, 0, -1, -1},
        {2, 2, 10, 11.5f, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1},
        {2, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1},
    };
    const std::vector<Mise::ShapeQueue::Record> records = Queued();
    // The sizes must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(records.size(), std::size(expected));
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const Mise::ShapeQueue::Record& r = records[i];
        const Expected& e = expected[i];
        EXPECT_EQ((std::array{r.kind, r.blend, r.srcX, r.srcY, r.srcW, r.srcH, r.dstW, r.dstH,
                              r.pixelShader, r.textureIndex}),
                  (std::array{e.kind, e.blend, e.srcX, e.srcY, e.srcW, e.srcH, e.dstW, e.dstH,
                              e.shader, e.texture}));
        EXPECT_EQ((std::array{r.alpha, r.x, r.y, r.d}), (std::array{e.a, e.b, e.c, e.d}));
    }

    // Unbinding empties the queue; once the layer is gone its instance refuses.
    Layer("a").UnbindScript();
    // A layer that is unbound but still alive takes the call and answers null. The error comes
    // once the document, and the layer with it, has been destroyed.
    EXPECT_TRUE(Queued().empty());
    EXPECT_EQ(Eval("a.BitBlt(0, 0, 4, 4, red, 0, 0, 0, 1)"), "null");
    doc.reset();
    EXPECT_EQ(Eval("a.BitBlt(0, 0, 4, 4, red, 0, 0, 0, 1)"), "error: Invalid arguments.")
        << "the layer is gone";
}

// A layer script's blits drawn at the layer's world position on a 64 x 64 back buffer.
TEST_F(LayerBlitTest, AScriptsBlitsReachThePixels) {
    // A transform acts on the blit queued just before it: BlitTranslate moves the second red
    // square and leaves the first. The blit with the layer as its source queues nothing. The last
    // call covers the whole buffer in green with alpha 0 and must change no pixel.
    LoadWithPictures(R"(
    function Draw() {
      layer.BitBlt(2, 3, 4, 4, red, 0, 0, 0, 1.0);
      layer.Blit(2.9, 30.5, 4, 4, red, 0, 0, 0, 1.0);
      layer.BlitTranslate(20, 0);
      layer.BitBlt(0, 0, 4, 4, layer, 0, 0, 0, 1.0);
      layer.SetBlend(0, 1.0);
      layer.StretchBlt(30, 0, 16, 8, blue, 0, 0, 4, 4);
      layer.BlitScale(0.5, 2, 16, 0);
      layer.SetBltOrder(5);
      layer.BitBltPS(40, 40, 2, 2, green, 1, 1, 3);
      layer.SetBlend(1, 0.0);
      layer.StretchBlt(0, 0, 64, 64, green, 0, 0, 4, 4);
    })");
    Mise::CMiseDX_VLCommon& back = graphics.Backend();
    back.SetAlphaBlend(true, false);
    // The buffer starts out all black, so a pixel outside the boxes can be checked as strictly as
    // one inside.
    back.Clear(0, nullptr, port::d3d9::D3DCLEAR_TARGET, Black, 1.0f, 0);
    ASSERT_EQ(Run("env.a.script.Draw();"), "");
    Mise::Layer& a = Layer("a");
    // The script has only filled the queue so far. Submit hands the records over, UpdateShapeQueue
    // prepares them and DrawShapeQueue puts them on the buffer, so the three calls have to keep
    // this order.
    a.GetShapeQueue().Submit();
    a.UpdateShapeQueue();
    a.DrawShapeQueue(0, 0);

    // The right and lower edges lie outside a box. The blue one starts as 40 to 56 across and 20
    // to 28 down. Its fixed point is 16 from its own left edge, at 56, so halving moves the left
    // side to 48 and leaves the right. Doubling from its top edge makes it end at 36.
    struct Box {
        int x0, y0, x1, y1;
        std::uint32_t colour;
    } boxes[] = {
        {12, 23, 16, 27, Red},  // at the world position (10, 20)
        {32, 50, 36, 54, Red},  // (2, 30) truncated, then moved by 20
        {48, 20, 56, 36, Blue}, // 16 x 8, then halved across and doubled down around x 16
        {50, 60, 52, 62, Green},
    };
    const std::vector<std::uint32_t> pixels = graphics.Host().ReadPixels();
    // The loop below indexes up to 64 * 64 - 1, so a buffer of another size has to stop the test
    // here.
    ASSERT_EQ(pixels.size(), 64u * 64u);
    int wrong = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint32_t expected = Black;
            for (const Box& b : boxes)
                if (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1) expected = b.colour;
            const std::uint32_t got = pixels[std::size_t(y) * 64 + std::size_t(x)];
            // The count goes up just for a pixel that differs, and the first four are reported one
            // by one. The rest are still counted, so a picture that is wrong all over does not
            // flood the output.
            if (got != expected && wrong++ < 4)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << got;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(a.GetShapeQueue().BuiltCount(), 0u) << "each blit is drawn once";
}

} // namespace
