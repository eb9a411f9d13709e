// Documents shown inside documents: the nested document's resource, its player running in step
// with the outer one, the layout that draws it into a layer, the documents that would nest
// themselves, and the reserved layout that other layout classes replace.
#include "mise/layout/MiseLayout.h"
#include "mise/layout/ReservedLayout.h"
#include "mise/layout/SpriteLayout.h"
#include "mise/resource/MiseFileResource.h"
#include "tests/mise/model/DocumentGraphics.h"
#include "tests/mise/player/PlayerFixtures.h"

#include <utility>

namespace NestedDocumentTest {
namespace {

using namespace port::d3d9;
using ModelTest::DocumentGraphics;
using PlayerTest::ExpectProbes;
using PlayerTest::Played;

constexpr std::uint32_t Black = 0xFF000000, Red = 0xFFFF0000, Blue = 0xFF0000FF;

// 16 x 16 on a blue canvas, a frame lasting 32 ms: an 8 x 8 red dot at (0, 0) for frames 0 and
// 1, at (8, 0) for frames 2 and 3.
const char* const Inner = R"(document stName=inner screenWidth=16 screenHeight=16 resolutionMs=32 canvasR=0 canvasG=0 canvasB=255
resource ImageResource resourceID=1 stName=red stTextureName=red.png
layer stName=dot layerID=1 resourceID=1
key beginFrame=0 activeLength=2 layerX=0 layerY=0
layout SpriteLayout blend=0
key beginFrame=2 activeLength=2 layerX=8 layerY=0
layout SpriteLayout blend=0
)";

// The inner document drawn by the nested layout at (20, 20), and its target shown as a picture
// at (40, 40).
const char* const Outer = R"(document stName=outer screenWidth=64 screenHeight=64
resource MiseFileResource resourceID=1 stName=nested
layer stName=nest layerID=1 resourceID=1
key beginFrame=0 activeLength=10 layerX=20 layerY=20
layout MiseLayout
script
function Init() { rec("nest " + (layout != null)); }
end
layer stName=picture layerID=2 resourceID=1
key beginFrame=0 activeLength=10 layerX=40 layerY=40
layout SpriteLayout blend=0
)";

// A document with one nested-document resource (id 1) naming file, and a layer showing it.
std::string Nesting(const std::string& name) {
    return "document stName=" + name + " screenWidth=64 screenHeight=64\n"
           "resource MiseFileResource resourceID=1 stName=n\n"
           "layer stName=nest layerID=1 resourceID=1\n"
           "key beginFrame=0 activeLength=10\nlayout MiseLayout\n";
}

Mise::MiseFileResource* NestedOf(Mise::MiseData& doc, std::size_t index = 0) {
    return dynamic_cast<Mise::MiseFileResource*>(doc.resources.at(index).get());
}

class NestedDocuments : public PlayerTest::VMFixture {
protected:
    static void SetUpTestSuite() {
        shared = new DocumentGraphics();
        if (!shared->Ok()) return;
        DocumentGraphics::WritePicture("red.png", 8, 8, Red);
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(graphics.Ok()); }
    ~NestedDocuments() override { DropPlayers(); }

    // Writes the described document at file; the nested-document resources named in nested
    // (resource index, path without extension) show that document file with extension "mse".
    static void Write(const std::string& file, const std::string& text,
                      std::initializer_list<std::pair<std::size_t, const char*>> nested = {}) {
        std::string error;
        std::unique_ptr<Mise::MiseData> doc = Tools::BuildMiseDocument(text, error);
        ASSERT_TRUE(doc) << error;
        for (const auto& [index, path] : nested) {
            Mise::MiseFileResource* resource = NestedOf(*doc, index);
            ASSERT_NE(resource, nullptr);
            resource->nested.stFilePath = path;
            resource->nested.stFileExt = "mse";
        }
        ASSERT_TRUE(doc->SaveToFile(file.c_str()));
    }
    // The document file read with its resources, and a player over it; *loaded tells what
    // loading the resources answered.
    Played& Load(const std::string& file, bool* loaded = nullptr) {
        auto p = std::make_unique<Played>();
        p->doc = std::make_unique<Mise::MiseData>();
        EXPECT_TRUE(p->doc->LoadFromFile(file.c_str(), false)) << file;
        const bool all = p->doc->LoadResources("", false);
        if (loaded) *loaded = all;
        p->controller = std::make_unique<Mise::MiseController>(p->doc.get());
        p->player = std::make_unique<Mise::Player>(p->controller.get());
        played.push_back(std::move(p));
        return *played.back();
    }
    Mise::Player& Staged(const std::string& file) {
        Mise::Player& player = *Load(file).player;
        EXPECT_EQ(player.AttachScriptEnv(env, false), 0);
        EXPECT_EQ(player.BeginStage(0), 0);
        return player;
    }
    std::vector<std::uint32_t> Frame(Mise::Player& player, HRESULT prepared = 0) {
        graphics.Backend().Clear(0, nullptr, D3DCLEAR_TARGET, Black, 1.0f, 0);
        EXPECT_EQ(player.Update(), 0);
        EXPECT_EQ(player.PrepareDraw(), prepared);
        player.Draw(0, 0);
        return graphics.Host().ReadPixels();
    }

    static inline DocumentGraphics* shared = nullptr;
    DocumentGraphics& graphics = *shared;
};

TEST_F(NestedDocuments, NestedDocumentPlaysOnItsOwnTimeLineInsideTheOuterOne) {
    Write("inner.mse", Inner);
    Write("outer.mse", Outer, {{0, "inner"}});
    Mise::Player& player = Staged("outer.mse");
    EXPECT_EQ(Log(), std::vector<std::string>{"nest true"});
    Mise::MiseFileResource* staged = NestedOf(*player.GetStagedDocument());
    ASSERT_NE(staged, nullptr);
    ASSERT_NE(staged->GetPlayer(), nullptr);
    EXPECT_TRUE(staged->GetPlayer()->IsStaging());
    // The target has the nested document's screen size, and the nested player draws into it.
    EXPECT_EQ(staged->image_width, 16);
    EXPECT_EQ(staged->image_height, 16);
    EXPECT_EQ(staged->GetPlayer()->GetRenderTarget(), staged);

    // Frame 0: the dot at the nested layer's place, with no canvas around it; the target, on
    // its blue canvas, as a picture.
    ExpectProbes(Frame(player), {{20, 20, Red}, {27, 27, Red}, {28, 20, Black}, {19, 20, Black},
                                 {40, 40, Red}, {47, 47, Red}, {48, 40, Blue}, {55, 55, Blue},
                                 {56, 40, Black}});
    // Outer frame 2 is 32 ms: the nested document's frame 1, where the dot has not moved.
    player.SetCurrentFrame(2);
    ExpectProbes(Frame(player), {{20, 20, Red}, {28, 20, Black}, {48, 40, Blue}});
    // Outer frame 4 is 64 ms: nested frame 2 moves the dot, in the layer and in the target.
    player.SetCurrentFrame(4);
    ExpectProbes(Frame(player), {{20, 20, Black}, {28, 20, Red}, {35, 27, Red},
                                 {40, 40, Blue}, {48, 40, Red}});
    // The nested player's own target is the same after the layout drew it elsewhere.
    EXPECT_EQ(staged->GetPlayer()->GetRenderTarget(), staged);

    // The outer stage ends the nested one.
    EXPECT_EQ(player.EndStage(), 0);
    EXPECT_FALSE(staged->GetPlayer()->IsStaging());
}

TEST_F(NestedDocuments, StagingTheOuterDocumentAgainStagesTheNestedOneAgain) {
    Write("inner.mse", Inner);
    Write("outer.mse", Outer, {{0, "inner"}});
    Mise::Player& player = Staged("outer.mse");
    for (int stage = 0; stage < 2; ++stage) {
        SCOPED_TRACE(stage);
        Mise::MiseFileResource& staged = *NestedOf(*player.GetStagedDocument());
        ASSERT_NE(staged.GetPlayer(), nullptr);
        EXPECT_TRUE(staged.GetPlayer()->IsStaging());
        ExpectProbes(Frame(player), {{20, 20, Red}, {48, 40, Blue}});
        ASSERT_EQ(player.EndStage(), 0);
        ASSERT_EQ(player.BeginStage(0), 0);
    }
    // The nested document's namespace goes with its player; one a script put in its place stays.
    DropPlayers();
    EXPECT_EQ(Run("if (\"inner\" in getroottable()) throw \"left behind\";"), "");
    Mise::Player& again = Staged("outer.mse");
    EXPECT_EQ(Run("::inner <- {};"), "");
    (void)again;
    DropPlayers();
    EXPECT_EQ(Run("if (!(\"inner\" in getroottable())) throw \"taken\";"), "");
}

TEST_F(NestedDocuments, DocumentNestedTwoDeepDrawsIntoItsOuterTarget) {
    // middle: 32 x 32 on green, the inner document's layout at (4, 4); outer shows middle's
    // target as a picture at (32, 32).
    Write("inner.mse", Inner);
    Write("middle.mse",
          "document stName=middle screenWidth=32 screenHeight=32 canvasR=0 canvasG=255 canvasB=0\n"
          "resource MiseFileResource resourceID=1 stName=inner\n"
          "layer stName=nest layerID=1 resourceID=1\n"
          "key beginFrame=0 activeLength=10 layerX=4 layerY=4\nlayout MiseLayout\n",
          {{0, "inner"}});
    Write("top.mse",
          "document stName=top screenWidth=64 screenHeight=64\n"
          "resource MiseFileResource resourceID=1 stName=middle\n"
          "layer stName=picture layerID=1 resourceID=1\n"
          "key beginFrame=0 activeLength=10 layerX=32 layerY=32\nlayout SpriteLayout blend=0\n",
          {{0, "middle"}});
    Mise::Player& player = Staged("top.mse");
    ExpectProbes(Frame(player), {{4, 4, Black}, {32, 32, 0xFF00FF00}, {36, 36, Red},
                                 {43, 43, Red}, {44, 36, 0xFF00FF00}, {63, 63, 0xFF00FF00}});
}

TEST_F(NestedDocuments, NestedLayoutFollowsThePlayersOffsetAndItsLayersVisibility) {
    Write("inner.mse", Inner);
    Write("outer.mse", Outer, {{0, "inner"}});
    Mise::Player& player = Staged("outer.mse");
    graphics.Backend().Clear(0, nullptr, D3DCLEAR_TARGET, Black, 1.0f, 0);
    ASSERT_EQ(player.PrepareDraw(), 0);
    player.Draw(3, 2);
    ExpectProbes(graphics.Host().ReadPixels(), {{23, 22, Red}, {22, 22, Black}, {43, 42, Red}});

    Mise::MiseData& doc = *player.GetStagedDocument();
    Mise::LayerLayout& layout = *player.GetLayerLayout(0);
    doc.layers[0]->visible = false;
    EXPECT_EQ(layout.Update(), 0);
    EXPECT_EQ(layout.Draw(0, 0), 0);
    ExpectProbes(Frame(player), {{20, 20, Black}, {40, 40, Red}});
}

TEST_F(NestedDocuments, NestedLayoutWithoutANestedDocumentFails) {
    Write("outer.mse", Outer, {{0, "inner"}});
    struct Case {
        const char* name;
        const char* resource; // what the nest layer is linked to
    } cases[] = {
        {"a picture", "resource ImageResource resourceID=1 stName=red stTextureName=red.png\n"},
        {"a nested document that did not load",
         "resource MiseFileResource resourceID=1 stName=missing\n"},
        {"nothing", "resource ImageResource resourceID=2 stName=red stTextureName=red.png\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("broken.mse", std::string("document stName=broken screenWidth=64 screenHeight=64\n") +
                                c.resource +
                                "layer stName=nest layerID=1 resourceID=1\n"
                                "key beginFrame=0 activeLength=10\nlayout MiseLayout\n");
        Mise::Player& player = Staged("broken.mse");
        Mise::LayerLayout& layout = *player.GetLayerLayout(0);
        EXPECT_EQ(layout.Update(), E_FAIL);
        EXPECT_EQ(layout.Draw(0, 0), E_FAIL);
        // The frame fails at the layout and draws the rest.
        ExpectProbes(Frame(player, E_FAIL), {{0, 0, Black}});
        DropPlayers();
    }
}

TEST_F(NestedDocuments, MissingNestedDocumentLeavesASmallTargetAndSkipsEveryNestedStep) {
    Write("outer.mse", Outer, {{0, "absent"}});
    bool loaded = true;
    Played& p = Load("outer.mse", &loaded);
    EXPECT_FALSE(loaded);
    Mise::MiseFileResource& resource = *NestedOf(*p.doc);
    EXPECT_EQ(resource.GetPlayer(), nullptr);
    EXPECT_EQ(resource.nested.GetDocument(), nullptr);
    EXPECT_EQ(resource.image_width, 32);
    EXPECT_EQ(resource.image_height, 32);
    EXPECT_EQ(resource.nested.GetWidth(), 0);

    // Staging, updating and drawing pass over the missing player; only the layout fails.
    ASSERT_EQ(p.player->AttachScriptEnv(env, false), 0);
    ASSERT_EQ(p.player->BeginStage(5000), 0);
    Mise::MiseFileResource& staged = *NestedOf(*p.player->GetStagedDocument());
    EXPECT_EQ(staged.GetPlayer(), nullptr);
    EXPECT_EQ(staged.image_width, 32);
    ExpectProbes(Frame(*p.player, E_FAIL), {{20, 20, Black}});
    EXPECT_EQ(p.player->EndStage(), 0);
    // A clone of it works, without a nested document.
    Mise::ResourcePtr copy = resource.Clone();
    auto* copied = dynamic_cast<Mise::MiseFileResource*>(copy.get());
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->GetPlayer(), nullptr);
    EXPECT_EQ(copied->nested.stFilePath, "absent");
    copied->PreDraw();
    copied->Update(100);
    copied->ReleaseSelf();
}

TEST_F(NestedDocuments, DocumentsThatWouldShowThemselvesAreRefused) {
    Write("leaf.mse", Inner);
    Write("self.mse", Nesting("self"), {{0, "self"}});
    Write("a.mse", Nesting("a"), {{0, "b"}});
    Write("b.mse", Nesting("b"), {{0, "a"}});
    Write("far.mse", Nesting("far"), {{0, "./sub/../far"}});
    Write("left.mse", Nesting("left"), {{0, "leaf"}});
    Write("right.mse", Nesting("right"), {{0, "leaf"}});
    Write("top.mse", Nesting("top") + "resource MiseFileResource resourceID=2 stName=r\n",
          {{0, "left"}, {1, "right"}});
    Write("out.mse", Nesting("out"), {{0, "../leaf"}});
    struct Case {
        const char* file;
        bool loads; // every resource, the nested documents included
    } cases[] = {
        {"self.mse", false},  // shows itself
        {"a.mse", false},     // a shows b, which shows a
        {"b.mse", false},
        {"far.mse", false},   // itself by another spelling of its path
        {"top.mse", true},    // the same document twice, in two branches, is no loop
        {"out.mse", false},   // outside the game folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        bool loaded = !c.loads;
        Played& p = Load(c.file, &loaded);
        EXPECT_EQ(loaded, c.loads);
        Mise::MiseFileResource& first = *NestedOf(*p.doc);
        EXPECT_EQ(first.GetPlayer() != nullptr, c.loads);
        EXPECT_EQ(first.image_width, c.loads ? 64 : 32);
        // Such a document still stages and plays.
        ASSERT_EQ(p.player->AttachScriptEnv(env, false), 0);
        EXPECT_EQ(p.player->BeginStage(0), 0);
        Frame(*p.player, c.loads ? 0 : E_FAIL);
        DropPlayers();
    }
    // In a's own load, b was refused because it shows a: b's resource never holds a.
    Played& a = Load("a.mse");
    EXPECT_EQ(NestedOf(*a.doc)->nested.GetDocument(), nullptr);
}

TEST_F(NestedDocuments, DescriptorLoadsOnceUnlessReloadedAndStoresItsPath) {
    Write("inner.mse", Inner);
    Mise::MiseFileResourceInfo info;
    info.stFilePath = "inner";
    info.stFileExt = "mse";
    EXPECT_EQ(info.GetWidth(), 0);
    EXPECT_EQ(info.GetHeight(), 0);
    ASSERT_TRUE(info.LoadResource("", false));
    Mise::MiseData* first = info.GetDocument();
    EXPECT_EQ(info.GetWidth(), 16);
    EXPECT_EQ(info.GetHeight(), 16);
    EXPECT_TRUE(info.LoadResource("", false));
    EXPECT_EQ(info.GetDocument(), first);
    ASSERT_TRUE(info.LoadResource("", true));
    EXPECT_NE(info.GetPlayer(), nullptr);
    EXPECT_EQ(info.GetPlayer()->GetSource(), info.GetController());
    EXPECT_TRUE(info.ReleaseResource());
    EXPECT_EQ(info.GetDocument(), nullptr);
    EXPECT_EQ(info.GetPlayer(), nullptr);

    // A base directory in front of a stored path is taken off; backslashes are separators.
    struct Path {
        const char* base;
        const char* stored;
        const char* file;
    } paths[] = {{"", "inner", "inner.mse"},
                 {"data", "data\\docs\\inner", "data/docs/inner.mse"},
                 {"data/", "docs/inner", "data/docs/inner.mse"},
                 {"", "C:\\inner", ""},
                 {"data", "D:\\work\\data\\docs\\inner", "data/docs/inner.mse"},
                 {"", "/etc/inner", ""},
                 {"data", "../../inner", ""}};
    for (const Path& p : paths) {
        info.stFilePath = p.stored;
        EXPECT_EQ(info.DocumentFile(p.base), p.file) << p.base << " " << p.stored;
    }

    // The resource's record is followed by the descriptor's, path kept as written.
    Mise::MiseFileResource resource;
    resource.stName = "n";
    resource.nested.stFilePath = "docs\\inner";
    resource.nested.stFileExt = "mse";
    resource.nested.resourceID = 9;
    TestSupport::MemoryFileIO io;
    ASSERT_TRUE(resource.Save(&io));
    TestSupport::MemoryFileIO back(io.Bytes());
    Mise::MiseFileResource read;
    EXPECT_TRUE(read.neverLoaded);
    ASSERT_TRUE(read.Load(&back, 1));
    EXPECT_FALSE(read.neverLoaded);
    EXPECT_EQ(read.stName, "n");
    EXPECT_EQ(read.nested.stFilePath, "docs\\inner");
    EXPECT_EQ(read.nested.stFileExt, "mse");
    EXPECT_EQ(read.nested.resourceID, 9u);
    TestSupport::MemoryFileIO again(io.Bytes());
    EXPECT_FALSE(read.Load(&again, 2));
}

TEST_F(NestedDocuments, CloneGetsAPlayerOfItsOwnThatStagesFromTheStart) {
    Write("inner.mse", Inner);
    Mise::MiseFileResource& resource = *new Mise::MiseFileResource();
    Mise::ResourcePtr hold = resource.Self();
    resource.ReleaseSelf();
    resource.stName = "n";
    resource.nested.stFilePath = "inner";
    resource.nested.stFileExt = "mse";
    ASSERT_TRUE(resource.LoadDocument(""));
    Mise::ResourcePtr copyHold = resource.Clone();
    auto& copy = dynamic_cast<Mise::MiseFileResource&>(*copyHold);
    copy.ReleaseSelf();
    ASSERT_NE(copy.GetPlayer(), nullptr);
    EXPECT_NE(copy.GetPlayer(), resource.GetPlayer());
    EXPECT_NE(copy.nested.GetDocument(), resource.nested.GetDocument());
    EXPECT_EQ(copy.GetPlayer()->GetRenderTarget(), &copy);
    EXPECT_EQ(copy.image_width, 16);

    // Published into a table, the nested player takes the root table under its own name, and
    // stages at its beginning whatever the outer time.
    ASSERT_EQ(copy.AddToTable(env, nullptr), 0);
    EXPECT_EQ(Run("if (!(\"inner\" in getroottable())) throw \"no namespace\";"
                  "if (env.n.stName != \"n\") throw \"no instance\";"), "");
    // While attached, the namespace is taken.
    EXPECT_EQ(copy.SetToTable(env, "m"), E_FAIL);
    EXPECT_EQ(copy.SetToTable(env, ""), E_FAIL);
    copy.BeginStage(5000);
    EXPECT_TRUE(copy.GetPlayer()->IsStaging());
    EXPECT_EQ(copy.GetPlayer()->GetCurrentTime(), 0);
    copy.Update(64);
    EXPECT_EQ(copy.GetPlayer()->GetCurrentFrame(), 2);
    // The stage's end frees it.
    copy.EndStage();
    EXPECT_FALSE(copy.GetPlayer()->IsStaging());
    EXPECT_EQ(Run("if (\"inner\" in getroottable()) throw \"still there\";"), "");
    EXPECT_EQ(copy.SetToTable(env, "m"), 0);
}

TEST_F(NestedDocuments, ReservedLayoutTakesTheClassOfItsLayersName) {
    std::string text = "document stName=r\n";
    const char* names[] = {"SpriteLayout", ".?AVCMiseLayout@@", "NoSuchLayout", "KeyFrame",
                           "ReservedLayout"};
    for (const char* name : names)
        text += std::string("layer stName=") + name +
                "\nkey beginFrame=0 activeLength=10\nlayout ReservedLayout st_layout_name=kept\n";
    text += "layer stName=SpriteLayout\nkey beginFrame=0 activeLength=10\nlayout MiseLayout\n";
    Write("reserved.mse", text);
    Played& p = Load("reserved.mse");
    auto layoutOf = [&](std::size_t i) { return p.doc->layers.at(i)->keyFrames.at(0)->layout; };
    EXPECT_NE(dynamic_cast<Mise::SpriteLayout*>(layoutOf(0).get()), nullptr);
    EXPECT_NE(dynamic_cast<Mise::MiseLayout*>(layoutOf(1).get()), nullptr);
    EXPECT_EQ(layoutOf(1)->GetLayer(), p.doc->layers[1]);
    for (std::size_t i : {2u, 3u}) {
        auto* kept = dynamic_cast<Mise::ReservedLayout*>(layoutOf(i).get());
        ASSERT_NE(kept, nullptr) << names[i];
        EXPECT_EQ(kept->st_layout_name, "kept");
    }
    // A layer named after the placeholder itself gets a fresh one.
    auto* fresh = dynamic_cast<Mise::ReservedLayout*>(layoutOf(4).get());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->st_layout_name, "");
    // Only a placeholder is replaced.
    EXPECT_NE(dynamic_cast<Mise::MiseLayout*>(layoutOf(5).get()), nullptr);

    // Clones drop the name, so the staged copy's placeholder has none; scripts read and write
    // it.
    auto* kept = dynamic_cast<Mise::ReservedLayout*>(layoutOf(2).get());
    Mise::LayoutPtr clone = kept->Clone();
    EXPECT_EQ(dynamic_cast<Mise::ReservedLayout&>(*clone).st_layout_name, "");
    ASSERT_EQ(p.player->AttachScriptEnv(env, false), 0);
    ASSERT_EQ(p.player->BeginStage(0), 0);
    EXPECT_EQ(Run("local l = env.NoSuchLayout.layout; rec(l.st_layout_name);"
                  "l.st_layout_name = \"set\";"), "");
    EXPECT_EQ(Log(), std::vector<std::string>{""});
    EXPECT_EQ(dynamic_cast<Mise::ReservedLayout&>(*p.player->GetLayerLayout(2)).st_layout_name,
              "set");
    EXPECT_EQ(p.player->PrepareDraw(), E_FAIL) << "the nested layout without a resource";
}

TEST_F(NestedDocuments, LayoutsWithoutALayer) {
    Mise::MiseLayout nested;
    Mise::ReservedLayout reserved;
    EXPECT_EQ(nested.Update(), E_FAIL);
    EXPECT_EQ(nested.Draw(0, 0), E_FAIL);
    EXPECT_EQ(nested.BindScript(), E_FAIL);
    EXPECT_EQ(reserved.BindScript(), E_FAIL);
    EXPECT_EQ(nested.SetLayer(nullptr), E_FAIL);
    EXPECT_EQ(Mise::MiseLayout::RegisterClass(nullptr), E_INVALIDARG);
    EXPECT_EQ(Mise::ReservedLayout::RegisterClass(nullptr), E_INVALIDARG);
    TestSupport::MemoryFileIO io;
    ASSERT_TRUE(reserved.Save(&io));
    TestSupport::MemoryFileIO back(io.Bytes());
    EXPECT_FALSE(nested.Load(&back, 0));
}

} // namespace
} // namespace NestedDocumentTest
