// The game's render layout: a document layer that shows the engine renderer's output, entering
// documents in place of a reserved layout, with the render function chosen by the layer's
// scripts; drawn on one headless device shared by the engine and the document library.
#include "engine/render/CommandSlot.h"
#include "engine/render/ScriptShared.h"
#include "engine/system/System.h"
#include "game/GameLayouts.h"
#include "game/TarnRenderLayout.h"
#include "mise/layout/ReservedLayout.h"
#include "platform/gfx/GraphicsContext.h"
#include "tests/mise/model/DocumentGraphics.h"
#include "tests/mise/player/PlayerFixtures.h"
#include "tests/support/MemoryFileIO.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TarnRenderLayoutTest {
namespace {

using namespace port::d3d9;
using ModelTest::DocumentGraphics;
using PlayerTest::ExpectProbes;
using PlayerTest::Played;

constexpr std::uint32_t Black = 0xFF000000, Red = 0xFFFF0000, Green = 0xFF00FF00,
                        Blue = 0xFF0000FF, HalfBlueOnRed = 0xFF800080;

// A half-transparent blue badge over the renderer's picture, on a layer that moves its
// placeholder by (5, 5); the layer's script picks the function "Red" when it starts.
const char* const Game = R"(document stName=game screenWidth=64 screenHeight=64
resource ImageResource resourceID=1 stName=blue stTextureName=blue.png
layer stName=badge layerID=1 resourceID=1
key beginFrame=0 activeLength=100 layerX=24 layerY=24
layout SpriteLayout alpha=0.5 blend=1
layer stName=Tarn::Render1 layerID=2 dst_x=5 dst_y=5
key beginFrame=0 activeLength=100 layerX=5 layerY=5
layout ReservedLayout st_layout_name=render
script
function Init() { layout.st_func_name = "Red"; }
end
)";

class GameRenderLayout : public PlayerTest::VMFixture {
protected:
    static void SetUpTestSuite() {
        shared = new DocumentGraphics();
        if (!shared->Ok()) return;
        DocumentGraphics::WritePicture("blue.png", 8, 8, Blue);
        TestSupport::WriteText("render.nut", "function Red() { red.Execute(); }\n"
                                             "function Green() { green.Execute(); }\n");
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(graphics.Ok());
        Heron::RegisterGameLayouts();
        ctx = graphics.Host()->GetContext();
        tarn = Sqrat::Table(vm);
        Sqrat::RootTable(vm).Bind("tarn", tarn);
        system = Tarn::System::Create();
        system->SetGraphics(graphics.Host().Graphics());
        system->BindScriptTable(tarn);
        system->CreateRenderer(tarn, graphics.Host().Graphics());
        Tarn::ISystem::SetInstance(system);
        ASSERT_EQ(Run("tarn.renderer.CreateCommandSlot(\"red\");"
                      "tarn.renderer.CreateCommandSlot(\"green\");"
                      "if (!tarn.renderer.CompileFile(\"render.nut\")) throw \"compile\";"),
                  "");
        // The renderer draws a square at (16, 16) to (48, 48) where it draws, and leaves
        // blending off behind the document library's back.
        Slot("red")->Connect(0, [this] {
            ++reds;
            Square(Red);
        });
        Slot("green")->Connect(0, [this] {
            ++greens;
            Square(Green);
        });
    }
    void TearDown() override {
        DropPlayers();
        Tarn::ISystem::SetInstance(nullptr);
        if (system) system->Shutdown();
        system.reset();
        tarn.Release();
    }

    Tarn::Renderer::CommandSlot* Slot(const std::string& name) {
        const SQInteger top = sq_gettop(vm);
        Tarn::Renderer::CommandSlot* slot = nullptr;
        const std::string text = "return tarn.renderer.slot[\"" + name + "\"]";
        if (SQ_SUCCEEDED(sq_compilebuffer(vm, text.c_str(), SQInteger(text.size()), "slot",
                                          SQTrue))) {
            sq_pushroottable(vm);
            if (SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQTrue)))
                slot = Tarn::Renderer::ScriptShared<Tarn::Renderer::CommandSlot>::Get(vm, -1);
        }
        sq_settop(vm, top);
        return slot;
    }
    void Square(std::uint32_t argb) {
        const float rgba[4] = {float((argb >> 16) & 0xFF) / 255.0f,
                               float((argb >> 8) & 0xFF) / 255.0f, float(argb & 0xFF) / 255.0f,
                               1.0f};
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // Pixels of the 64 x 64 screen to clip space, as a camera of the game's would set.
        const float screen[16] = {2.0f / 64, 0, 0, -1, 0, -2.0f / 64, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
        ctx->SetViewProjectionMatrix(screen);
        const float v[4][5] = {
            {16, 16, 0, 0, 0}, {48, 16, 0, 1, 0}, {16, 48, 0, 0, 1}, {48, 48, 0, 1, 1}};
        ctx->SetVertexShader(ctx->GetBuiltinVertexShader(0));
        ctx->SetPixelShader(ctx->GetBuiltinPixelShader(0));
        ctx->SetPixelColor0(rgba);
        ctx->SetWorldMatrix(identity);
        ctx->SetInputLayout(ctx->GetBuiltinInputLayout(0));
        ctx->DrawPrimitiveUP(VL4::PrimitiveType_TriangleStrip, 2, v, 20);
        ctx->SetAlphaBlend(false);
    }

    Mise::Player& Staged(const std::string& text) {
        Played& p = Make(text);
        EXPECT_TRUE(p.doc->LoadResources("", false));
        EXPECT_EQ(p.player->AttachScriptEnv(env, false), 0);
        EXPECT_EQ(p.player->BeginStage(0), 0);
        return *p.player;
    }
    // One frame as the shell runs it: the scene begun, the documents updated, prepared and
    // drawn, the scene ended.
    std::vector<std::uint32_t> Frame(Mise::Player& player) {
        EXPECT_TRUE(ctx->BeginScene());
        graphics.Backend().Clear(0, nullptr, D3DCLEAR_TARGET, Black, 1.0f, 0);
        EXPECT_EQ(player.Update(), 0);
        EXPECT_EQ(player.PrepareDraw(), 0);
        player.Draw(0, 0);
        ctx->EndScene();
        return graphics.Host().ReadPixels();
    }

    static inline DocumentGraphics* shared = nullptr;
    DocumentGraphics& graphics = *shared;
    std::shared_ptr<VL4::GraphicsContext> ctx;
    Sqrat::Table tarn;
    std::shared_ptr<Tarn::System> system;
    int reds = 0, greens = 0;
};

TEST_F(GameRenderLayout, LayerShowsTheRenderFunctionItsScriptChooses) {
    Mise::Player& player = Staged(Game);
    auto* layout = dynamic_cast<Heron::TarnRenderLayout*>(player.GetLayerLayout(1));
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->st_func_name, "Red");

    // Where the renderer draws, whatever the layer's position; the document goes on drawing
    // over it with its own states.
    ExpectProbes(Frame(player), {{16, 16, Red}, {47, 47, Red}, {48, 48, Black}, {15, 16, Black},
                                 {24, 24, HalfBlueOnRed}, {31, 31, HalfBlueOnRed},
                                 {32, 32, Red}});
    EXPECT_EQ(reds, 1);
    EXPECT_EQ(DWORD(D3DCULL_CCW), graphics.Backend().GetRenderState(D3DRS_CULLMODE));

    // Switched at run time through the layer's layout, one run per frame.
    ASSERT_EQ(Run("env[\"Tarn::Render1\"].layout.st_func_name = \"Green\";"), "");
    ExpectProbes(Frame(player), {{16, 16, Green}, {47, 47, Green}});
    ExpectProbes(Frame(player), {{16, 16, Green}});
    EXPECT_EQ(reds, 1);
    EXPECT_EQ(greens, 2);

    // A name the render VM does not define, and no name, draw nothing of the renderer's.
    for (const char* name : {"Missing", "red", ""}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(Run(std::string("env[\"Tarn::Render1\"].layout.st_func_name = \"") + name +
                      "\";"),
                  "");
        ExpectProbes(Frame(player), {{16, 16, Black}, {24, 24, 0xFF000080}});
    }
    EXPECT_EQ(reds + greens, 3);

    // Without an engine System the layout draws nothing either.
    layout = dynamic_cast<Heron::TarnRenderLayout*>(player.GetLayerLayout(1));
    layout->st_func_name = "Red";
    Tarn::ISystem::SetInstance(nullptr);
    EXPECT_EQ(layout->Draw(0, 0), 0);
    EXPECT_EQ(reds, 1);
}

TEST_F(GameRenderLayout, ReservedLayoutsBecomeTheGameLayoutByLayerName) {
    struct Case {
        const char* layer;
        bool game; // else the placeholder stays
    } cases[] = {{"TarnRenderLayout", true},
                 {"Tarn::Render1", true},
                 {"Tarn::Render2", false},
                 {"tarnrenderlayout", false}};
    std::string text = "document stName=names\n";
    for (const Case& c : cases)
        text += std::string("layer stName=") + c.layer +
                "\nkey beginFrame=0 activeLength=10\nlayout ReservedLayout\n";
    Played& p = Make(text);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].layer);
        const Mise::LayoutPtr& layout = p.doc->layers[i]->keyFrames[0]->layout;
        EXPECT_EQ(dynamic_cast<Heron::TarnRenderLayout*>(layout.get()) != nullptr, cases[i].game);
        EXPECT_EQ(dynamic_cast<Mise::ReservedLayout*>(layout.get()) != nullptr, !cases[i].game);
        if (cases[i].game) {
            EXPECT_EQ(layout->GetLayer(), p.doc->layers[i]);
        }
    }
}

TEST_F(GameRenderLayout, LayoutIsNeverStoredAndClonesWithoutAName) {
    Played& p = Make("document stName=s\nlayer stName=TarnRenderLayout\n"
                     "key beginFrame=0 activeLength=10\nlayout ReservedLayout\n");
    auto& layout = dynamic_cast<Heron::TarnRenderLayout&>(*p.doc->layers[0]->keyFrames[0]->layout);
    layout.st_func_name = "Red";
    Mise::LayoutPtr clone = layout.Clone();
    EXPECT_EQ(dynamic_cast<Heron::TarnRenderLayout&>(*clone).st_func_name, "");
    TestSupport::MemoryFileIO io;
    EXPECT_FALSE(layout.Save(&io));
    EXPECT_FALSE(p.doc->Save(&io));
    TestSupport::MemoryFileIO in(io.Bytes());
    EXPECT_FALSE(layout.Load(&in, 1));
    void* out = nullptr;
    EXPECT_TRUE(layout.QueryInterface(typeid(Heron::TarnRenderLayout), &out));
    EXPECT_EQ(out, &layout);
    EXPECT_FALSE(layout.QueryInterface(typeid(Mise::ReservedLayout), &out));
    // Without a layer it binds nothing; an empty one is refused.
    Heron::TarnRenderLayout alone;
    EXPECT_EQ(alone.BindScript(), E_FAIL);
    EXPECT_EQ(alone.SetLayer(nullptr), E_FAIL);
    EXPECT_EQ(Heron::TarnRenderLayout::RegisterClass(nullptr), E_INVALIDARG);
}

} // namespace
} // namespace TarnRenderLayoutTest
