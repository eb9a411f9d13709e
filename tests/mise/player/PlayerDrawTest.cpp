// What a staged document looks like on the headless device: layer order, alpha and blend modes,
// parent offsets, time, visibility, container layers, pixel shaders and snapshots; and the
// sprite layout that draws the pictures.
#include "mise/graphics/CMiseDX_VLCommon.h"
#include "mise/layout/SpriteLayout.h"
#include "platform/files/FailureReport.h"
#include "tests/mise/model/DocumentGraphics.h"
#include "tests/mise/player/PlayerFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace PlayerTest {
namespace {

using namespace port::d3d9;
using ModelTest::DocumentGraphics;


// A title screen: a red background, a half-transparent blue panel that moves at frame 2, a
// green badge added onto the background, and a holder layer (with nothing to show, so its key
// frames do not move it) whose child shows a green dot at the holder's offset. Layer 0 is drawn last, on top.
const char* const Title = R"(document stName=title screenWidth=64 screenHeight=64
resource ImageResource resourceID=1 stName=bg stTextureName=bg.png
resource ImageResource resourceID=2 stName=panel stTextureName=blue.png
resource ImageResource resourceID=3 stName=badge stTextureName=green.png
resource ImageResource resourceID=4 stName=dot stTextureName=dot.png
layer stName=panel layerID=1 resourceID=2
key beginFrame=0 activeLength=2 layerX=8 layerY=8
layout SpriteLayout alpha=0.5 blend=1
key beginFrame=2 activeLength=2 layerX=8 layerY=40
layout SpriteLayout alpha=0.5 blend=1
layer stName=badge layerID=2 resourceID=3
key beginFrame=0 activeLength=4 layerX=40 layerY=8
layout SpriteLayout blend=2
layer stName=holder layerID=3 dst_x=32 dst_y=32
key beginFrame=0 activeLength=4 layerX=32 layerY=32
layer stName=dot layerID=5 parentID=3 resourceID=4
key beginFrame=0 activeLength=4 layerX=4 layerY=4
layout SpriteLayout blend=0
layer stName=bg layerID=6 resourceID=1
key beginFrame=0 activeLength=4
layout SpriteLayout blend=0
)";

// A layout of 8 x 8 that fills whatever target it draws on with green.
class BoxLayout final : public Mise::LayerLayout {
public:
    static Mise::Binder<BoxLayout>& StaticBinder() {
        static Mise::Binder<BoxLayout> binder("BoxLayout", nullptr, nullptr);
        return binder;
    }
    Mise::IPropertyBinder* GetBinder() override { return &StaticBinder(); }
    bool Save(Mise::IFileIO*) override { return true; }
    bool Load(Mise::IFileIO*, int) override { return true; }
    bool QueryInterface(const std::type_info& type, void** out) override {
        return Mise::QueryOwnThenBase<BoxLayout, Mise::BaseSerializable>(this, type, out);
    }
    void Release() override { delete this; }
    Mise::LayoutPtr Clone() override { return Mise::AdoptLayout(new BoxLayout()); }
    Mise::HRESULT Update() override { return 0; }
    Mise::HRESULT Draw(float, float) override {
        (*Mise::GetGraphicsInstancePtr())->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1, 0);
        return 0;
    }
    Mise::HRESULT BindScript() override { return 0; }
    void GetLayerSize(float& width, float& height) override { width = height = 8; }
};

// A back end whose scenes never begin.
class NoScene final : public Mise::CMiseDX_VLCommon {
public:
    using CMiseDX_VLCommon::CMiseDX_VLCommon;
    HRESULT BeginScene() override { return E_FAIL; }
};

class PlayerDraw : public VMFixture {
protected:
    // One hidden device and game folder for the suite: making them is most of a test's time.
    static void SetUpTestSuite() {
        shared = new DocumentGraphics();
        if (!shared->Ok()) return;
        DocumentGraphics::WritePicture("bg.png", 64, 64, Red);
        DocumentGraphics::WritePicture("blue.png", 16, 16, Blue);
        DocumentGraphics::WritePicture("green.png", 8, 8, Green);
        DocumentGraphics::WritePicture("dot.png", 4, 4, Green);
        DocumentGraphics::WritePicture("wide.png", 64, 32, Blue);
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }
    void SetUp() override {
        Mise::RegisterBinders<BoxLayout>();
        ASSERT_TRUE(graphics.Ok());
    }
    ~PlayerDraw() override { DropPlayers(); }

    Mise::Player& StageLoaded(const std::string& text) {
        Played& p = Make(text);
        EXPECT_TRUE(p.doc->LoadResources("", false));
        EXPECT_EQ(p.player->AttachScriptEnv(env, false), 0);
        EXPECT_EQ(p.player->BeginStage(0), 0);
        return *p.player;
    }
    // One frame on a black screen: update, prepare, draw; the pixels.
    std::vector<std::uint32_t> Frame(Mise::Player& player, float x = 0, float y = 0,
                                     HRESULT prepared = 0) {
        Back().Clear(0, nullptr, D3DCLEAR_TARGET, Black, 1.0f, 0);
        EXPECT_EQ(player.Update(), 0);
        EXPECT_EQ(player.PrepareDraw(), prepared);
        player.Draw(x, y);
        return graphics.Host().ReadPixels();
    }
    Mise::CMiseDX_VLCommon& Back() { return graphics.Backend(); }
    static std::uint32_t At(const std::vector<std::uint32_t>& p, int x, int y) {
        return p.at(std::size_t(y) * 64 + std::size_t(x));
    }
    struct Probe {
        int x, y;
        std::uint32_t colour;
    };
    void ExpectProbes(const std::vector<std::uint32_t>& pixels, std::initializer_list<Probe> probes) {
        ASSERT_EQ(pixels.size(), 64u * 64u);
        for (const Probe& p : probes)
            EXPECT_PRED2(ChannelsNear, At(pixels, p.x, p.y), p.colour)
                << "at " << p.x << "," << p.y << ": " << std::hex << At(pixels, p.x, p.y);
    }

    static inline DocumentGraphics* shared = nullptr;
    DocumentGraphics& graphics = *shared;
};

constexpr std::uint32_t HalfBlueOnRed = 0xFF800080;

TEST_F(PlayerDraw, TitleScreenAtKnownFrames) {
    Mise::Player& player = StageLoaded(Title);
    // Frame 0: the panel at (8, 8), over the background.
    ExpectProbes(Frame(player), {
        {0, 0, Red},
        {8, 8, HalfBlueOnRed}, {23, 23, HalfBlueOnRed}, {24, 24, Red}, {7, 8, Red},
        {40, 8, Yellow}, {47, 15, Yellow}, {48, 8, Red},   // added onto red
        {36, 36, Green}, {39, 39, Green}, {35, 36, Red},   // the holder's offset
        {8, 40, Red},
    });
    // Frame 2: the panel's second key frame puts it at (8, 40).
    player.SetCurrentFrame(2);
    ExpectProbes(Frame(player), {{8, 8, Red}, {8, 40, HalfBlueOnRed}, {23, 55, HalfBlueOnRed}});
    // The player's offset moves everything; the document's offset adds to it.
    player.SetCurrentFrame(0);
    ExpectProbes(Frame(player, 2, 3), {{9, 10, Red}, {10, 11, HalfBlueOnRed}, {42, 11, Yellow}});
    *player.Properties().offsetX = 4;
    ExpectProbes(Frame(player, 2, 3), {{13, 11, Red}, {14, 11, HalfBlueOnRed}});
    *player.Properties().offsetX = 0;

    // The background moved to the top covers everything.
    const int bg = player.GetStagedController()->GetLayerCount() - 1;
    ASSERT_TRUE(player.SwapLayer(0, bg));
    ExpectProbes(Frame(player), {{8, 8, Red}, {40, 8, Red}, {36, 36, Red}});
}

// Layers whose parentID cannot be followed (no such layer, the layer itself, a layer hanging from
// it) are said once each as the document is read and drawn without a parent, with the rest of
// the document: nothing of it is lost.
TEST_F(PlayerDraw, LayersWhoseParentCannotHoldThemAreDrawnWithTheRest) {
    VL4::RestartReportLimits();
    ::testing::internal::CaptureStderr();
    Mise::Player& player = StageLoaded(R"(document stName=broken screenWidth=64 screenHeight=64
resource ImageResource resourceID=1 stName=bg stTextureName=bg.png
resource ImageResource resourceID=2 stName=panel stTextureName=blue.png
resource ImageResource resourceID=3 stName=badge stTextureName=green.png
resource ImageResource resourceID=4 stName=dot stTextureName=dot.png
layer stName=panel layerID=1 resourceID=2 parentID=1
key beginFrame=0 activeLength=4 layerX=8 layerY=8
layout SpriteLayout blend=0
layer stName=badge layerID=2 resourceID=3 parentID=9
key beginFrame=0 activeLength=4 layerX=40 layerY=8
layout SpriteLayout blend=0
layer stName=holder layerID=3 parentID=5
key beginFrame=0 activeLength=4 layerX=32 layerY=32
layer stName=dot layerID=5 parentID=3 resourceID=4
key beginFrame=0 activeLength=4 layerX=4 layerY=4
layout SpriteLayout blend=0
layer stName=bg layerID=6 resourceID=1
key beginFrame=0 activeLength=4
layout SpriteLayout blend=0
)");
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "kst: broken: layer \"panel\" (layerID 1) names parentID 1, which is the layer "
                    "itself: it is drawn without a parent\n"
                    "kst: broken: layer \"badge\" (layerID 2) names parentID 9, which no layer of "
                    "the document has: it is drawn without a parent\n"
                    "kst: broken: layer \"dot\" (layerID 5) names parentID 3, which hangs from it: "
                    "it is drawn without a parent\n");
    ExpectProbes(Frame(player), {
        {0, 0, Red}, {30, 30, Red},
        {8, 8, Blue}, {23, 23, Blue}, {24, 24, Red},      // the panel
        {40, 8, Green}, {47, 15, Green}, {48, 8, Red},    // the badge
        {4, 4, Green}, {7, 7, Green}, {8, 3, Red},        // the dot, at its own place
    });
    // The holder that hangs from the dot is still its child.
    const Mise::MiseData& doc = *player.GetStagedDocument();
    for (const Mise::LayerPtr& layer : doc.layers) {
        if (layer->stName == "holder") {
            EXPECT_EQ(layer->parentID, 5);
        }
    }
}

TEST_F(PlayerDraw, VisibilityRules) {
    Mise::Player& player = StageLoaded(Title);
    Mise::MiseData& doc = *player.GetStagedDocument();
    auto layer = [&](const char* name) {
        for (const auto& l : doc.layers)
            if (l->stName == name) return l;
        return Mise::LayerPtr();
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        std::initializer_list<Probe> probes;
    } cases[] = {
        {"everything shown", [] {}, {{36, 36, Green}, {8, 8, HalfBlueOnRed}}},
        {"a hidden parent hides its child", [&] { layer("holder")->visible = false; },
         {{36, 36, Red}, {8, 8, HalfBlueOnRed}}},
        {"the template layer follows only its own flag",
         [&] { doc.templateLayerID = 5; }, {{36, 36, Green}}},
        {"a hidden layer", [&] { layer("panel")->visible = false; },
         {{8, 8, Red}, {36, 36, Green}}},
        {"a hidden document draws nothing", [&] { doc.visible = false; },
         {{0, 0, Black}, {36, 36, Black}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        ExpectProbes(Frame(player), c.probes);
    }
    // The state around drawing is put back, shown or not.
    EXPECT_EQ(Back().GetRenderState(D3DRS_CULLMODE), DWORD(D3DCULL_CCW));
    EXPECT_EQ(Back().GetSamplerState(0, D3DSAMP_ADDRESSU), DWORD(D3DTADDRESS_WRAP));
    // Not staging: nothing prepared, nothing drawn.
    doc.visible = true;
    player.EndStage();
    EXPECT_EQ(player.PrepareDraw(), 0);
    Back().Clear(0, nullptr, D3DCLEAR_TARGET, Black, 1.0f, 0);
    player.Draw(0, 0);
    ExpectProbes(graphics.Host().ReadPixels(), {{0, 0, Black}, {8, 8, Black}});
}

TEST_F(PlayerDraw, PixelShaderAppliesToTheWholeDocument) {
    Mise::Player& player = StageLoaded(Title);
    const char* const Cyan = "ps_2_0\ndef c0, 0, 1, 1, 1\nmov oC0, c0\n";
    EXPECT_EQ(player.CreatePixelShader(nullptr), -1);
    EXPECT_EQ(player.CreatePixelShader("not a shader"), -1);
    EXPECT_EQ(player.CreatePixelShader(Cyan), 0);
    EXPECT_EQ(player.CreatePixelShader(Cyan), 1);
    EXPECT_EQ(player.SetCurrentPixelShader(5), E_FAIL);
    EXPECT_EQ(player.SetCurrentPixelShader(0), -1);
    ExpectProbes(Frame(player), {{0, 0, 0xFF00FFFF}, {40, 8, 0xFF00FFFF}});
    // Released while current: drawing uses none, and the index stays taken.
    EXPECT_EQ(player.ReleasePixelShader(0), 0);
    EXPECT_EQ(player.ReleasePixelShader(0), E_FAIL);
    EXPECT_EQ(player.ReleasePixelShader(2), E_FAIL);
    ExpectProbes(Frame(player), {{0, 0, Red}, {40, 8, Yellow}});
    EXPECT_EQ(player.CreatePixelShader(Cyan), 2);
    EXPECT_EQ(player.SetCurrentPixelShader(-1), -1);
}

TEST_F(PlayerDraw, ContainerLayersDrawIntoTheirTarget) {
    // A container (no key frames, a render target) holds a green square; another layer shows
    // the target, cleared to the canvas colour, at (32, 0).
    Mise::Player& player = StageLoaded(R"(document stName=c screenWidth=64 screenHeight=64 canvasR=0 canvasG=0
resource RenderTarget resourceID=1 stName=rt image_width=16 image_height=16
resource ImageResource resourceID=2 stName=green stTextureName=green.png
layer stName=shows layerID=1 resourceID=1
key activeLength=10 layerX=32
layout SpriteLayout blend=0
layer stName=box layerID=2 resourceID=1
layer stName=inside layerID=3 parentID=2 resourceID=2
key activeLength=10 layerX=2 layerY=2
layout SpriteLayout blend=0
)");
    // The player's offset does not reach inside the container; the shown target moves with it.
    const std::vector<std::uint32_t> pixels = Frame(player, 1, 0);
    ExpectProbes(pixels, {{0, 0, Black}, {2, 2, Black}, {35, 2, Green}, {42, 9, Green},
                          {34, 2, Blue}, {48, 15, Blue}, {49, 2, Black}});
}

TEST_F(PlayerDraw, SpriteLayoutCentresColoursAndTextures) {
    Mise::Player& player = StageLoaded(
        "document stName=s screenWidth=64 screenHeight=64\n"
        "resource ImageResource resourceID=1 stName=wide stTextureName=wide.png\n"
        "layer stName=stored resourceID=1\nkey activeLength=10\n"
        "layout SpriteLayout cor_x=3 cos_y=4 colorR=300 alpha=1.5\n");
    auto& stored = static_cast<Mise::SpriteLayout&>(*player.GetLayerLayout(0));
    EXPECT_EQ(stored.cor_x, 3);
    EXPECT_EQ(stored.cos_y, 4);

    Mise::LayerPtr made = player.CreateLayer2D("made", false);
    ASSERT_TRUE(made);
    auto& fresh = static_cast<Mise::SpriteLayout&>(*made->keyFrames[0]->layout);
    made->AssociateResource(player.GetStagedDocument()->resources[0].get());
    EXPECT_EQ(player.PrepareDraw(), 0);
    EXPECT_EQ(fresh.cor_x, 32);
    EXPECT_EQ(fresh.cor_y, 16);
    EXPECT_EQ(fresh.cos_x, 32);
    EXPECT_EQ(fresh.cos_y, 16);
    EXPECT_EQ(fresh.cor_z, 0);
    // A stored red of 300 draws as its low byte; alpha is held to a byte.
    EXPECT_EQ(stored.GetSprite().Vertices()[0].color, 0xFF2CFFFFu);
    struct AlphaCase {
        float alpha;
        std::uint32_t byte;
    } alphas[] = {{1.5f, 255}, {-1.0f, 0}, {0.5f, 127}, {std::nanf(""), 0}};
    for (const AlphaCase& a : alphas) {
        fresh.alpha = a.alpha;
        EXPECT_EQ(fresh.Update(), 0);
        EXPECT_EQ(fresh.GetSprite().Vertices()[0].color >> 24, a.byte) << a.alpha;
    }
    // Scripts store colours as bytes, through the layout and through the layer.
    EXPECT_EQ(Run("env.made.layout.colorR = 300; env.made.layout.colorG = -4;"), "");
    EXPECT_EQ(fresh.colorR, 255);
    EXPECT_EQ(fresh.colorG, 0);
    EXPECT_EQ(Run("env.made.alpha = 0.25; env.made.scale_x = 2.0;"), "");
    EXPECT_EQ(fresh.alpha, 0.25f);
    EXPECT_EQ(fresh.scale_x, 2.0f);

    // A hidden owner: nothing to do, nothing drawn.
    made->visible = false;
    EXPECT_EQ(fresh.Update(), 0);
    EXPECT_EQ(fresh.Draw(0, 0), 0);
    made->visible = true;

    // A reloaded picture is a new texture: drawing waits for the next update to take it.
    auto* wide = static_cast<Mise::ImageResource*>(player.GetStagedDocument()->resources[0].get());
    ASSERT_TRUE(DocumentGraphics::WritePicture("wide.png", 64, 32, Green));
    ASSERT_TRUE(wide->LoadTexture(""));
    ASSERT_TRUE(DocumentGraphics::WritePicture("wide.png", 64, 32, Blue));
    EXPECT_EQ(fresh.Draw(0, 0), E_FAIL);
    EXPECT_EQ(fresh.Update(), 0);
    EXPECT_TRUE(fresh.GetTexture().SharesCellWith(wide->texture));
    // A lost texture fails the frame until it is back.
    wide->ReleaseTexture();
    EXPECT_EQ(fresh.Update(), E_FAIL);
    EXPECT_FALSE(fresh.GetTexture());

    // A layout replaced on its key frame takes the layer's alias properties and its script
    // instances along: scripts read nothing rather than freed fields.
    EXPECT_EQ(Run("::oldLayout <- env.made.layout;"), "");
    Mise::LayerHandle handle(made);
    ASSERT_EQ(handle.GetKey(0)->SetLayout(Mise::CreateLayoutByName("SpriteLayout")), 0);
    // The last draw list still holds the old one; the next one lets it go (the new layout has
    // no owner yet, so its frame fails).
    EXPECT_EQ(player.PrepareDraw(), E_FAIL);
    EXPECT_EQ(Run("assert(env.made.alpha == null); env.made.alpha = 1.0;"), "");
    EXPECT_NE(Run("::oldLayout.alpha;"), "");
}

TEST_F(PlayerDraw, TheLayersFilterDecidesNotTheLayouts) {
    // A 2 x 2 checker stretched to 32 x 32: point filtering keeps each texel one colour up to its
    // edge, linear filtering blends near it.
    Mise::TexturePicture checker;
    checker.width = checker.height = 2;
    const std::uint32_t texels[] = {Red, Blue, Blue, Red};
    for (std::uint32_t c : texels)
        for (int shift : {0, 8, 16, 24}) checker.bgra.push_back(std::uint8_t(c >> shift));
    ASSERT_TRUE(Mise::WritePngFile("checker.png", checker));
    Mise::Player& player = StageLoaded(
        "document stName=f screenWidth=64 screenHeight=64\n"
        "resource ImageResource resourceID=1 stName=pic stTextureName=checker.png\n"
        "layer stName=a resourceID=1 sampling_filter=0\nkey activeLength=10\n"
        "layout SpriteLayout textureFilter=1 blend=0 scale.x=16 scale.y=16 cor_x=0 cor_y=0 "
        "cos_x=0 cos_y=0\n");
    ExpectProbes(Frame(player), {{0, 0, Red}, {14, 4, Red}, {15, 4, Red}, {16, 4, Blue},
                                 {17, 20, Red}, {40, 40, Black}});
    player.GetLayer(0)->sampling_filter = 1;
    const std::vector<std::uint32_t> smooth = Frame(player);
    EXPECT_NE(At(smooth, 15, 4), Red);
    EXPECT_NE(At(smooth, 16, 4), Blue);
    EXPECT_EQ(Back().GetSamplerState(0, D3DSAMP_MAGFILTER), DWORD(D3DTEXF_POINT));
}

// Layer scripts read their layers' sizes: a sprite's is its picture's, a text's its text
// area, anything else none.
TEST_F(PlayerDraw, LayersAreAsLargeAsWhatTheyShow) {
    Mise::Player& player = StageLoaded(R"(document stName=sizes screenWidth=64 screenHeight=64
resource ImageResource resourceID=1 stName=wide stTextureName=wide.png
resource ImageResource resourceID=2 stName=dot stTextureName=dot.png
layer stName=picture layerID=1 resourceID=1
key activeLength=100
layout SpriteLayout
script
function Update() { rec("picture " + layer.width + " " + layer.height); }
end
layer stName=child layerID=2 parentID=1 resourceID=2
key activeLength=100
layout SpriteLayout
script
function Update() { rec("child " + layer.width + " " + layer.height); }
end
layer stName=unlinked layerID=3
key activeLength=100
layout SpriteLayout
script
function Update() { rec("unlinked " + layer.width + " " + layer.height); }
end
layer stName=text layerID=4
key activeLength=100
layout StringLayout stText=abc fontHeight=16
script
function Update() {
  rec("text " + (layer.width == layout.textAreaWidth && layer.width > 0) + " " +
      (layer.height == layout.textAreaHeight && layer.height >= 16));
}
end
layer stName=bare layerID=5 resourceID=1
script
function Update() { rec("bare " + layer.width + " " + layer.height); }
end
)");
    // The unlinked sprite has nothing to prepare.
    Frame(player, 0, 0, E_FAIL);
    Log();
    Frame(player, 0, 0, E_FAIL);
    const std::vector<std::string> sizes = Log();
    std::string seen;
    for (const std::string& line : sizes) seen += line + "; ";
    for (const char* expected :
         {"picture 64 32", "child 4 4", "unlinked 0 0", "text true true", "bare 0 0"})
        EXPECT_NE(std::find(sizes.begin(), sizes.end(), expected), sizes.end())
            << expected << " among " << seen;
    // A snapshot of a layer is as large as the layer.
    for (int i : {0, 3}) {
        Mise::LayerPtr layer = player.GetLayer(i);
        std::shared_ptr<Mise::RenderTarget> snap = player.CreateLayerSnap(layer.get());
        ASSERT_TRUE(snap) << layer->stName;
        EXPECT_EQ(float(snap->image_width), layer->GetWidth()) << layer->stName;
        EXPECT_EQ(float(snap->image_height), layer->GetHeight()) << layer->stName;
        EXPECT_TRUE(snap->texture) << layer->stName;
    }
}

TEST_F(PlayerDraw, LayerSnapshots) {
    Mise::Player& player = StageLoaded(Title);
    // A sprite layer's snapshot holds its picture at its size, published, and nothing drawn on
    // the screen for it.
    Back().Clear(0, nullptr, D3DCLEAR_TARGET, Black, 1.0f, 0);
    std::shared_ptr<Mise::RenderTarget> snap = player.CreateLayerSnap(player.GetLayer(0).get());
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->stName.rfind("res", 0), 0u);
    EXPECT_EQ(snap->image_width, 16);
    EXPECT_EQ(snap->image_height, 16);
    auto* texture = dynamic_cast<IDirect3DTexture9*>(snap->texture.get());
    ASSERT_NE(texture, nullptr);
    ComPtr<IDirect3DSurface9> level;
    ASSERT_GE(texture->GetSurfaceLevel(0, level.Put()), 0);
    const std::vector<std::uint32_t> picture = graphics.Host().ReadPixels(level.Get());
    ASSERT_EQ(picture.size(), 16u * 16u);
    // The half-transparent blue panel, drawn on a cleared target.
    for (std::uint32_t pixel : {picture[0], picture[255]}) {
        EXPECT_EQ(pixel & 0x00FFFF00u, 0u) << std::hex << pixel;
        EXPECT_GT(pixel & 0xFFu, 0x60u) << std::hex << pixel;
    }
    EXPECT_EQ(Run(std::string("assert(env.resource.") + snap->stName + " != null);"), "");
    ExpectProbes(graphics.Host().ReadPixels(), {{8, 8, Black}, {0, 0, Black}});
    // Layers without a layout, and not staging: no snapshot.
    EXPECT_EQ(player.CreateLayerSnap(nullptr), nullptr);
    EXPECT_EQ(player.CreateLayerSnap(player.GetLayer(2).get()), nullptr);
    std::shared_ptr<Mise::RenderTarget> back = player.CreateBackbufferSnap();
    ASSERT_TRUE(back);
    EXPECT_NE(back->stName, snap->stName);
    player.EndStage();
    EXPECT_EQ(player.CreateLayerSnap(player.GetLayer(0).get()), nullptr);
    EXPECT_EQ(player.CreateBackbufferSnap(), nullptr);
}

TEST_F(PlayerDraw, LayerSnapshotHoldsWhatTheLayoutDraws) {
    Mise::Player& player = StageLoaded(
        "document stName=s\nlayer stName=box dst_x=20\nkey\nlayout BoxLayout\n");
    std::shared_ptr<Mise::RenderTarget> snap = player.CreateLayerSnap(player.GetLayer(0).get());
    ASSERT_TRUE(snap);
    auto* texture = dynamic_cast<IDirect3DTexture9*>(snap->texture.get());
    ASSERT_NE(texture, nullptr);
    ComPtr<IDirect3DSurface9> level;
    ASSERT_GE(texture->GetSurfaceLevel(0, level.Put()), 0);
    const std::vector<std::uint32_t> pixels = graphics.Host().ReadPixels(level.Get());
    ASSERT_EQ(pixels.size(), 64u);
    EXPECT_EQ(pixels[0], Green);
    EXPECT_EQ(pixels[63], Green);
    // The frames after keep it as drawn.
    Frame(player);
    EXPECT_EQ(graphics.Host().ReadPixels(level.Get()), pixels);
    // The layer is as it was, and the device draws on the screen again.
    EXPECT_EQ(player.GetLayer(0)->dst_x, 20);
    int w = 0, h = 0;
    Back().GetRenderTargetSize(&w, &h);
    EXPECT_EQ(w, 64);

    // A scene that does not begin is tried once: the snapshot is still made, added and
    // published, and holds nothing once the next frame cleared it.
    NoScene noScene(graphics.Device(), graphics.Host().Graphics().get());
    *Mise::GetGraphicsInstancePtr() = &noScene;
    const int resources = player.GetStagedController()->GetResourceCount();
    VL4::RestartReportLimits();
    ::testing::internal::CaptureStderr();
    std::shared_ptr<Mise::RenderTarget> empty = player.CreateLayerSnap(player.GetLayer(0).get());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "kst: s: Faild to create snapshot.\n");
    *Mise::GetGraphicsInstancePtr() = &Back();
    ASSERT_TRUE(empty);
    EXPECT_EQ(player.GetStagedController()->GetResourceCount(), resources + 1);
    EXPECT_EQ(Run(std::string("assert(env.resource.") + empty->stName + " != null);"), "");
    EXPECT_EQ(empty->image_width, 8);
    Frame(player);
    auto* cleared = dynamic_cast<IDirect3DTexture9*>(empty->texture.get());
    ASSERT_NE(cleared, nullptr);
    ComPtr<IDirect3DSurface9> clearedLevel;
    ASSERT_GE(cleared->GetSurfaceLevel(0, clearedLevel.Put()), 0);
    EXPECT_EQ(graphics.Host().ReadPixels(clearedLevel.Get()),
              std::vector<std::uint32_t>(64, 0x00000000));
}

TEST_F(PlayerDraw, APlayerDrawsIntoItsOwnTarget) {
    Mise::Player& player = StageLoaded(Title);
    auto* made = new Mise::RenderTarget();
    Mise::ResourcePtr target = made->Self();
    made->ReleaseSelf();
    ASSERT_TRUE(made->CreateBuffer(64, 64, D3DFMT_A8R8G8B8));
    EXPECT_TRUE(player.SetRenderTarget(made));
    EXPECT_EQ(player.GetRenderTarget(), made);
    // The screen is left alone; the target gets the picture without the draw offset.
    const std::vector<std::uint32_t> screen = Frame(player, 5, 5);
    ExpectProbes(screen, {{0, 0, Black}, {8, 8, Black}});
    ComPtr<IDirect3DSurface9> level;
    auto* texture = dynamic_cast<IDirect3DTexture9*>(made->texture.get());
    ASSERT_NE(texture, nullptr);
    ASSERT_GE(texture->GetSurfaceLevel(0, level.Put()), 0);
    ExpectProbes(graphics.Host().ReadPixels(level.Get()),
                 {{0, 0, Red}, {8, 8, HalfBlueOnRed}, {40, 8, Yellow}});
    // A target that is gone counts as none: the player draws on the screen again.
    target.reset();
    EXPECT_EQ(player.GetRenderTarget(), nullptr);
    ExpectProbes(Frame(player), {{0, 0, Red}, {8, 8, HalfBlueOnRed}});
}

TEST_F(PlayerDraw, ADeviceLossClearsThePlayersQueue) {
    Mise::Player& player = StageLoaded(Title);
    player.GetShapeQueue().BlitTranslate(1, 2);
    ASSERT_EQ(player.GetShapeQueue().PendingRecords().size(), 1u);
    ASSERT_TRUE(graphics.Host()->Reset());
    EXPECT_TRUE(player.GetShapeQueue().PendingRecords().empty());
    // A player that is gone is told nothing.
    DropPlayers();
    EXPECT_TRUE(graphics.Host()->Reset());
}

TEST_F(PlayerDraw, BackbufferSnapshotCopiesTheScreenAtTheNextDraw) {
    Mise::Player& player = StageLoaded(R"(document stName=b screenWidth=64 screenHeight=64
resource ImageResource resourceID=1 stName=bg stTextureName=bg.png
layer stName=bg resourceID=1
key activeLength=10
layout SpriteLayout blend=0
)");
    Frame(player);
    std::shared_ptr<Mise::RenderTarget> snap = player.CreateBackbufferSnap();
    ASSERT_TRUE(snap);
    auto* texture = dynamic_cast<IDirect3DTexture9*>(snap->texture.get());
    ASSERT_NE(texture, nullptr);
    // Not the red screen of the frame before: the screen as the next draw finds it.
    Back().Clear(0, nullptr, D3DCLEAR_TARGET, Green, 1.0f, 0);
    player.Draw(0, 0);
    ComPtr<IDirect3DSurface9> level;
    ASSERT_GE(texture->GetSurfaceLevel(0, level.Put()), 0);
    const std::vector<std::uint32_t> copied = graphics.Host().ReadPixels(level.Get());
    ExpectProbes(copied, {{0, 0, Green}, {63, 63, Green}});
    ExpectProbes(graphics.Host().ReadPixels(), {{0, 0, Red}});
}

} // namespace
} // namespace PlayerTest
