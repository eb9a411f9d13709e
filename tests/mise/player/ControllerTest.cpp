// List operations of the document controller and the handles to layers and key frames.
#include "tests/mise/player/PlayerFixtures.h"

namespace PlayerTest {
namespace {

// Stands in for a layout; counts the live ones.
class CountedLayout final : public Mise::LayerLayout {
public:
    // Constructor and destructor keep the count between them, so a test can compare it before and
    // after to find a layout that leaked or was freed too soon.
    CountedLayout() { ++live; }
    ~CountedLayout() override { --live; }
    static Mise::Binder<CountedLayout>& StaticBinder() {
        static Mise::Binder<CountedLayout> binder("CountedLayout", nullptr, nullptr);
        return binder;
    }
    Mise::IPropertyBinder* GetBinder() override { return &StaticBinder(); }
    bool Save(Mise::IFileIO*) override { return true; }
    bool Load(Mise::IFileIO*, int) override { return true; }
    // Deletes the object itself, so a layout must come from new and be passed on through
    // AdoptLayout.
    void Release() override { delete this; }
    Mise::LayoutPtr Clone() override { return Mise::AdoptLayout(new CountedLayout()); }
    Mise::HRESULT Update() override { return 0; }
    Mise::HRESULT Draw(float, float) override { return 0; }
    Mise::HRESULT BindScript() override { return 0; }
    static inline int live = 0;
};

// Gives the tests of MiseController a way to compare the layer list by name. The documents come
// from short text descriptions passed to Make(), and indexes in the tests refer to the flat list
// of layers, in which children follow their parent.
class Controller : public VMFixture {
protected:
    // Names of the layers in list order.
    static std::vector<std::string> Names(const Mise::MiseData& doc) {
        std::vector<std::string> names;
        for (const auto& layer : doc.layers) names.push_back(layer->stName);
        return names;
    }
    // Leaves the ID and the owner alone; the controller assigns both when the layer is added.
    Mise::LayerPtr NewLayer(const std::string& name) {
        Mise::LayerPtr layer = Mise::Layer::Create();
        layer->stName = name;
        return layer;
    }
};

// Root r1 with children c1 (which has g1) and c2; root r2.
const char* const Tree = R"(document stName=doc templateLayerID=3
layer stName=r1 layerID=1
layer stName=c1 layerID=2 parentID=1
layer stName=g1 layerID=3 parentID=2
layer stName=c2 layerID=4 parentID=1
layer stName=r2 layerID=7
resource ImageResource resourceID=-1 stName=neg
)";

TEST_F(Controller, LayerIdsAndPlaces) {
    Mise::MiseData empty;
    Mise::MiseController c(&empty);
    EXPECT_EQ(c.AddLayer(nullptr, false), -1);
    EXPECT_EQ(c.AddLayer(NewLayer("a"), false), 0);
    // IDs start at 1 in an empty document, while the index returned above starts at 0.
    EXPECT_EQ(empty.layers[0]->layerID, 1);
    EXPECT_EQ(empty.layers[0]->owner, &empty);

    Played& p = Make(Tree);
    Mise::MiseController& tree = *p.controller;
    struct Insert {
        // Positions outside the list are clamped: -5 becomes 0, and 1000 becomes 6, the end of a
        // list of six layers.
        int position;
        int index;
        std::vector<std::string> order;
    } inserts[] = {
        {-5, 0, {"n0", "r1", "c1", "g1", "c2", "r2"}},
        {1000, 6, {"n0", "r1", "c1", "g1", "c2", "r2", "n1"}},
        {2, 2, {"n0", "r1", "n2", "c1", "g1", "c2", "r2", "n1"}},
    };
    int n = 0;
    for (const Insert& insert : inserts) {
        SCOPED_TRACE(insert.position);
        Mise::LayerPtr layer = NewLayer("n" + std::to_string(n++));
        EXPECT_EQ(tree.InsertLayer(insert.position, layer), insert.index);
        // The largest ID in the tree is 7 and n has already been raised, so the new layers get 8,
        // 9 and 10.
        EXPECT_EQ(layer->layerID, 7 + n);
        EXPECT_EQ(Names(*p.doc), insert.order);
    }
    // A layer of this document moves; to its own index it stays.
    Mise::LayerPtr r2 = p.doc->layers[6];
    EXPECT_EQ(tree.InsertLayer(6, r2), 6);
    // A move within the document keeps the layer's ID; a new one would break the parentID links of
    // its children.
    EXPECT_EQ(tree.InsertLayer(0, r2), 0);
    EXPECT_EQ(Names(*p.doc)[0], "r2");
    EXPECT_EQ(r2->layerID, 7);
    // One of another document is refused.
    EXPECT_EQ(c.InsertLayer(0, r2), -1);
    EXPECT_EQ(c.InsertLayer(0, nullptr), -1);

    // Resource ids: the largest (at least 0) plus one, whatever the resource had.
    auto* image = new Mise::ImageResource();
    Mise::ResourcePtr held = image->Self();
    image->resourceID = 40;
    // The one resource present has ID -1, so the largest counts as 0 and the new ID is 1. The 40
    // set above is overwritten.
    EXPECT_EQ(tree.AddResource(held), 1);
    EXPECT_EQ(image->resourceID, 1);
    EXPECT_EQ(tree.AddResource(nullptr), -1);
    // The null resource was refused without leaving an entry.
    EXPECT_EQ(tree.GetResourceCount(), 2);
    EXPECT_EQ(tree.GetResource(5), nullptr);
    EXPECT_EQ(tree.GetResource(-1), nullptr);
}

TEST_F(Controller, SwapsDeletesAndLinks) {
    Played& p = Make(Tree);
    Mise::MiseController& c = *p.controller;
    using Order = std::vector<std::string>;
    // The swaps run one after another on the same document, so each order is also the start of the
    // next case. Refused swaps must leave the list as it was.
    struct Swap {
        int i, j;
        bool done;
        Order order;
    } swaps[] = {
        {0, 1, false, {"r1", "c1", "g1", "c2", "r2"}},   // parent and child
        {0, 2, false, {"r1", "c1", "g1", "c2", "r2"}},   // grandparent
        {1, 1, false, {"r1", "c1", "g1", "c2", "r2"}},
        {-1, 2, false, {"r1", "c1", "g1", "c2", "r2"}},
        {0, 5, false, {"r1", "c1", "g1", "c2", "r2"}},
        // Siblings trade places, and the list is pre-order again.
        {1, 3, true, {"r1", "c2", "c1", "g1", "r2"}},
        {0, 4, true, {"r2", "r1", "c2", "c1", "g1"}},
    };
    for (const Swap& s : swaps) {
        SCOPED_TRACE(std::to_string(s.i) + "," + std::to_string(s.j));
        EXPECT_EQ(c.SwapLayer(s.i, s.j), s.done);
        EXPECT_EQ(Names(*p.doc), s.order);
    }
    EXPECT_FALSE(c.DeleteLayer(5));
    EXPECT_FALSE(c.DeleteLayer(-1));
    // The template layer takes the document's template id along.
    EXPECT_TRUE(c.DeleteLayer(4));
    EXPECT_EQ(p.doc->templateLayerID, -1);
    EXPECT_EQ(Names(*p.doc), (Order{"r2", "r1", "c2", "c1"}));
    // A parent takes its descendants along.
    std::weak_ptr<Mise::Layer> c1 = p.doc->layers[3];
    EXPECT_TRUE(c.DeleteLayer(1));
    EXPECT_EQ(Names(*p.doc), (Order{"r2"}));
    EXPECT_TRUE(c1.expired());
    EXPECT_TRUE(p.doc->layers[0]->children.empty());
    EXPECT_EQ(c.GetLayerCount(), 1);
    EXPECT_EQ(c.GetLayer(1), nullptr);
    EXPECT_EQ(c.GetLayer(-1), nullptr);
}

TEST_F(Controller, DeletedResourcesLeaveTheirLayers) {
    Played& p = Make(R"(document stName=doc
resource ImageResource resourceID=2 stName=img
layer stName=a resourceID=2
layer stName=b resourceID=2
)");
    Mise::MiseController& c = *p.controller;
    // Checked first, as the null pointers expected at the end would prove nothing if the layers
    // had never been linked.
    ASSERT_TRUE(p.doc->layers[0]->resource);
    // Takes an index, and the document has a single resource, at 0. DeleteResourceById takes the
    // ID, which is 2 here.
    EXPECT_FALSE(c.DeleteResource(1));
    EXPECT_FALSE(c.DeleteResourceById(9));
    EXPECT_TRUE(c.DeleteResourceById(2));
    EXPECT_EQ(c.GetResourceCount(), 0);
    for (const auto& layer : p.doc->layers) EXPECT_EQ(layer->resource, nullptr);
}

TEST_F(Controller, HandlesAnswerFailureOnceTheirTargetIsGone) {
    Mise::RegisterBinders<CountedLayout>();
    Played& p = Make("document stName=doc\nlayer stName=a\nkey\nlayer stName=b\n");
    Mise::MiseController& c = *p.controller;
    std::unique_ptr<Mise::LayerHandle> b = c.GetLayer(1);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->GetKeyCount(), 0);
    EXPECT_EQ(b->GetKey(0), nullptr);
    EXPECT_EQ(b->AddKey(nullptr), -1);
    EXPECT_EQ(b->AddKey(std::make_unique<Mise::KeyFrame>()), 0);

    // One live layout after a second is installed on the same key frame.
    std::unique_ptr<Mise::KeyHandle> key = b->GetKey(0);
    ASSERT_TRUE(key);
    // Later counts are compared with this baseline and not with zero, so layouts alive elsewhere
    // don't matter.
    const int before = CountedLayout::live;
    EXPECT_EQ(key->SetLayout(nullptr), -1);
    EXPECT_EQ(key->SetLayout(Mise::AdoptLayout(new CountedLayout())), 0);
    EXPECT_EQ(key->SetLayout(Mise::AdoptLayout(new CountedLayout())), 0);
    // Two were installed and one is left: setting a layout frees the one before it.
    EXPECT_EQ(CountedLayout::live, before + 1);

    std::unique_ptr<Mise::LayerHandle> a = c.GetLayer(0);
    std::unique_ptr<Mise::KeyHandle> aKey = a->GetKey(0);
    // Changes the link but not the order of the list: a stays at 0 and b at 1, which is why index
    // 1 still deletes b below.
    EXPECT_EQ(a->SetParent(c.GetLayer(1)->Get()), 0);
    EXPECT_EQ(p.doc->layers[0]->parentID, p.doc->layers[1]->layerID);
    // Deleting b takes a (now its child) along: both handles and their key handles answer
    // failure instead of reaching freed layers.
    EXPECT_TRUE(c.DeleteLayer(1));
    EXPECT_EQ(c.GetLayerCount(), 0);
    // The layout belonged to b's key frame and is freed along with the layer, although key still
    // exists.
    EXPECT_EQ(CountedLayout::live, before);
    for (Mise::LayerHandle* handle : {a.get(), b.get()}) {
        EXPECT_EQ(handle->Get(), nullptr);
        EXPECT_EQ(handle->GetKeyCount(), 0);
        EXPECT_EQ(handle->GetKey(0), nullptr);
        EXPECT_EQ(handle->AddKey(std::make_unique<Mise::KeyFrame>()), -1);
        EXPECT_EQ(handle->SetParent(nullptr), -1);
    }
    for (Mise::KeyHandle* handle : {key.get(), aKey.get()}) {
        Mise::LayerPtr hold;
        EXPECT_EQ(handle->Get(hold), nullptr);
        // The handle takes over the layout even when it answers -1, so a refused one has to be
        // freed; the count after the loop checks that.
        EXPECT_EQ(handle->SetLayout(Mise::AdoptLayout(new CountedLayout())), -1);
    }
    EXPECT_EQ(CountedLayout::live, before);
}

TEST_F(Controller, AutostartDocumentsStageOnCreation) {
    Played& p = Make("document stName=auto autostart=1\nlayer stName=a\n");
    std::unique_ptr<Mise::Player> player = p.controller->CreatePlayer(vm);
    EXPECT_TRUE(player->IsStaging());
    // The player can also be reached from script, under the name of the document.
    EXPECT_EQ(Run("assert(::auto.pl.staging);"), "");
    player.reset();
    Played& q = Make("document stName=manual\n");
    std::unique_ptr<Mise::Player> idle = q.controller->CreatePlayer(vm);
    // Without autostart in the document, creating the player doesn't stage it.
    EXPECT_FALSE(idle->IsStaging());
    idle.reset();
}

} // namespace
} // namespace PlayerTest
