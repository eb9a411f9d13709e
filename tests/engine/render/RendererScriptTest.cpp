// The renderer driven by scripts, as a game does it: slots made from the main VM, a render
// script compiled into the render VM, objects connected to slots, and the frame run through the
// System.
#include "engine/render/Camera2D.h"
#include "engine/render/CommandSlot.h"
#include "engine/system/System.h"
#include "platform/gfx/GraphicsContext.h"
#include "tests/support/HeadlessDevice.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Tarn::Renderer::CommandSlot;

constexpr int kScriptScreen = 64;

class RendererScripts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gfx.Ok());
        ctx = gfx->GetContext();
        vm = sq_open(1024);
        sq_pushroottable(vm);
        sq_pushstring(vm, "tarn", -1);
        sq_newtable(vm);
        // The table is wrapped while it is still on the stack, because sq_newslot pops both the
        // key and the value. The pop after it drops the root table and leaves the stack as it was.
        tarn = Sqrat::Table(Sqrat::Object::FromStack(vm, -1));
        sq_newslot(vm, -3, SQFalse);
        sq_pop(vm, 1);
        system = Tarn::System::Create();
        system->SetGraphics(gfx.Graphics());
        // The same table is handed to the system, the renderer and the camera, so scripts find
        // everything under the one name "tarn".
        system->BindScriptTable(tarn);
        system->CreateRenderer(tarn, gfx.Graphics());
        Tarn::RegisterCamera2D(tarn);
        ASSERT_TRUE(ctx->BeginScene());
        ctx->Clear(0xFF000000);
    }
    // Whatever refers to the VM has to let go before sq_close: the system shuts down and the table
    // wrapper is released first. Closing the VM then frees the objects that scripts still hold,
    // while gfx, a member, is still alive.
    void TearDown() override {
        if (ctx) ctx->EndScene();
        // One test has already shut the system down by itself, so Shutdown has to bear a second
        // call.
        if (system) system->Shutdown();
        tarn.Release();
        if (vm) sq_close(vm);
        system.reset();
    }

    // Runs main-VM script text; false (with the error printed) when it fails.
    bool Run(const std::string& text) {
        SQInteger top = sq_gettop(vm);
        bool ok = SQ_SUCCEEDED(
            sq_compilebuffer(vm, text.c_str(), SQInteger(text.size()), "test", SQTrue));
        if (ok) {
            // The root table is the script's "this", the single argument that sq_call counts.
            sq_pushroottable(vm);
            ok = SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue));
        }
        if (!ok) {
            sq_getlasterror(vm);
            // The string belongs to the VM, so it is copied into lastError before the stack is cut
            // back below.
            const SQChar* s = nullptr;
            if (SQ_SUCCEEDED(sq_tostring(vm, -1)) && SQ_SUCCEEDED(sq_getstring(vm, -1, &s)))
                lastError = s;
        }
        // Restores the height on every path, since the compiled function, the error value and its
        // string may each still be on the stack.
        sq_settop(vm, top);
        return ok;
    }
    // The slot that the main VM sees as tarn.renderer.slot[name].
    CommandSlot* Slot(const std::string& name) {
        SQInteger top = sq_gettop(vm);
        CommandSlot* slot = nullptr;
        std::string text = "return tarn.renderer.slot[\"" + name + "\"]";
        if (SQ_SUCCEEDED(
                sq_compilebuffer(vm, text.c_str(), SQInteger(text.size()), "slot", SQTrue))) {
            sq_pushroottable(vm);
            // Here the return value is kept, so on success the slot is on top of the stack for
            // Get.
            if (SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQTrue)))
                slot = Tarn::Renderer::ScriptShared<CommandSlot>::Get(vm, -1);
        }
        sq_settop(vm, top);
        return slot;
    }
    // Every call writes to the same file in the test's directory, so a second script would replace
    // the first.
    std::string RenderScript(const std::string& text) {
        std::string path = dir.File("render.nut");
        EXPECT_TRUE(TestSupport::WriteText(path, text));
        return path;
    }
    std::vector<std::uint32_t> BackBuffer() {
        return gfx.ReadPixels(ctx->GetBackBuffer()->surface.Get());
    }
    static std::uint32_t At(const std::vector<std::uint32_t>& px, int x, int y) {
        return px[std::size_t(y * kScriptScreen + x)];
    }
    // Sets neither the blend mode nor a projection; those come from the render script and from
    // whatever camera ran earlier. The coordinates therefore mean different things in different
    // slots.
    void SolidQuad(float x0, float y0, float x1, float y1, const float rgba[4]) {
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        const float v[4][5] = {
            {x0, y0, 0, 0, 0}, {x1, y0, 0, 1, 0}, {x0, y1, 0, 0, 1}, {x1, y1, 0, 1, 1}};
        ctx->SetVertexShader(ctx->GetBuiltinVertexShader(0));
        ctx->SetPixelShader(ctx->GetBuiltinPixelShader(0));
        ctx->SetPixelColor0(rgba);
        ctx->SetWorldMatrix(identity);
        ctx->SetInputLayout(ctx->GetBuiltinInputLayout(0));
        ctx->DrawPrimitiveUP(VL4::PrimitiveType_TriangleStrip, 2, v, 20);
    }

    TestSupport::HeadlessGraphics gfx{kScriptScreen, kScriptScreen};
    TestSupport::TempDir dir;
    std::shared_ptr<VL4::GraphicsContext> ctx;
    HSQUIRRELVM vm = nullptr;
    Sqrat::Table tarn;
    std::shared_ptr<Tarn::System> system;
    std::string lastError;
};

TEST_F(RendererScripts, RenderScriptOrdersSlotsRedirectsOneAndComposesIt) {
    // The order of the slots is decided here and not by their creation. The hud runs twice to show
    // that a slot can be executed again within one frame.
    const std::string path = RenderScript("function Frame() {\n"
                                          "  SetBlend(0);\n"
                                          "  SetFilter(1);\n"
                                          "  scene.Execute();\n"
                                          "  hud.Execute();\n"
                                          "  compose.Execute();\n"
                                          "  hud.Execute();\n"
                                          "}\n");
    // The objects go into global slots with "::" so that they outlive this chunk; as locals they
    // would be destroyed at its end and their connections would go with them. The target brackets
    // the scene with groups 0 and 100, and each camera has a group just ahead of the drawers that
    // need it.
    ASSERT_TRUE(
        Run("local r = tarn.renderer;\n"
            "foreach (name in [\"scene\", \"compose\", \"hud\"]) r.CreateCommandSlot(name);\n"
            "::target <- tarn.RenderTarget();\n"
            "target.Create(32, 32);\n"
            "target.ConnectRenderSlot(r.slot.scene, 0, true);\n"
            "target.ConnectRenderSlot(r.slot.scene, 100, false);\n"
            "::cam <- tarn.Camera2D();\n"
            "cam.render_target_width = 32; cam.render_target_height = 32;\n"
            "cam.width = 32; cam.height = 32; cam.right = 32; cam.bottom = 32;\n"
            "cam.ConnectRenderSlot(r.slot.scene, 1);\n"
            "::screen <- tarn.Camera2D();\n"
            "screen.ConnectRenderSlot(r.slot.compose, -1);\n"
            "::sprite <- tarn.Sprite();\n"
            "sprite.Init(target, 0, 0, 32, 32);\n"
            "sprite.x = 15.5; sprite.y = 7.5; // texel centres on pixel centres\n"
            "sprite.ConnectRenderSlot(r.slot.compose, 0);\n"
            "if (!r.CompileFile(\"" +
            path +
            "\")) throw \"compile\";\n"
            "r.SetRenderFunction(\"Frame\");\n"))
        << lastError;

    std::vector<std::string> log;
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
    // Raw pointers are enough here, because the renderer's slot table keeps the slots and none is
    // replaced in this test.
    CommandSlot* scene = Slot("scene");
    CommandSlot* hud = Slot("hud");
    CommandSlot* compose = Slot("compose");
    ASSERT_TRUE(scene && hud && compose);
    // Whole coordinates are pixel centres under the camera, so 1.5 to 5.5 takes in the centres 2,
    // 3, 4 and 5.
    scene->Connect(50, [&] {
        log.push_back("scene 50");
        SolidQuad(1.5f, 1.5f, 5.5f, 5.5f, red); // target pixels 2..5, under its camera
    });
    // Connected after the drawer in group 50 but run before it, and still after the target's begin
    // side and the camera in group 1, so the clear falls on the target.
    scene->Connect(2, [&] {
        log.push_back("scene 2");
        ctx->Clear(0xFF0000FF);
    });
    compose->Connect(5, [&] { log.push_back("compose 5"); });
    hud->Connect(0, [&] { log.push_back("hud 0"); });
    hud->Connect(0, [&] {
        log.push_back("hud 0 second");
        // By the same half-pixel rule this covers x 0..3 and y 60..63, the bottom left corner of
        // the screen.
        SolidQuad(-0.5f, 59.5f, 3.5f, 63.5f, green);
    });

    system->Render();
    // Only the test's own drawers write to the log; the target, the cameras and the sprite run in
    // between without a trace.
    const std::vector<std::string> expected = {
        "scene 2", "scene 50", "hud 0", "hud 0 second", "compose 5", "hud 0", "hud 0 second"};
    EXPECT_EQ(expected, log);

    auto px = BackBuffer();
    // The sprite's 15.5 and 7.5 put target pixel (0, 0) on screen pixel (16, 8). The red square
    // 2..5 therefore shows at x 18..21 and y 10..13, and the 32 x 32 picture ends at (47, 39).
    struct Probe {
        int x, y;
        std::uint32_t argb;
        const char* what;
    } probes[] = {
        {16, 8, 0xFF0000FF, "target's clear colour at the sprite's corner"},
        {18, 10, 0xFFFF0000, "red square drawn into the target"},
        {21, 13, 0xFFFF0000, "red square, last pixel"},
        {22, 14, 0xFF0000FF, "past the red square"},
        {47, 39, 0xFF0000FF, "sprite's last pixel"},
        {48, 40, 0xFF000000, "outside the sprite"},
        {15, 8, 0xFF000000, "left of the sprite"},
        {1, 62, 0xFF00FF00, "hud drawn on the back buffer"},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(p.argb, At(px, p.x, p.y)) << p.what;
}

TEST_F(RendererScripts, RenderFunctionSelectionAndFailures) {
    // Only A and States can be run through to the end. WithParam wants an argument that the
    // renderer does not pass, Broken executes its slot before it throws, so each attempt can be
    // counted, and "number" is a global that is no function.
    const std::string path = RenderScript("function A() { a.Execute(); }\n"
                                          "function WithParam(x) { a.Execute(); }\n"
                                          "function Broken() { a.Execute(); throw \"boom\"; }\n"
                                          "function States() {\n"
                                          "  SetBlend(2); SetFilter(2.9); SetCulling(1);\n"
                                          "  SetAlphaBlend(1); SetZWrite(); SetZTest(true);\n"
                                          "}\n"
                                          "number <- 5;\n");
    ASSERT_TRUE(Run("tarn.renderer.CreateCommandSlot(\"a\");\n"
                    "if (!tarn.renderer.CompileFile(\"" +
                    path + "\")) throw \"compile\";\n"))
        << lastError;
    int runs = 0;
    Slot("a")->Connect(0, [&] { ++runs; });

    system->Render(); // __RenderDefault draws nothing
    EXPECT_EQ(0, runs);
    ASSERT_TRUE(Run("tarn.renderer.SetRenderFunction(\"A\");"));
    system->Render();
    EXPECT_EQ(1, runs);
    // A name that is absent, an integer, a slot and a method of the renderer. The count staying at
    // 1 also shows that A was given up: if the earlier function stayed selected, each pass would
    // add a run.
    for (const char* name : {"Missing", "number", "a", "CompileFile"}) {
        ASSERT_TRUE(Run(std::string("tarn.renderer.SetRenderFunction(\"") + name + "\");"));
        system->Render();
        EXPECT_EQ(1, runs) << name;
    }
    // A failing function is abandoned and reported; the next frame runs again.
    ASSERT_TRUE(Run("tarn.renderer.SetRenderFunction(\"WithParam\");"));
    system->Render();
    // The call fails before the body is entered, so the slot does not run.
    EXPECT_EQ(1, runs);
    ASSERT_TRUE(Run("tarn.renderer.SetRenderFunction(\"Broken\");"));
    system->Render();
    system->Render();
    // Two frames of Broken make 1 + 2 = 3: each reaches the slot before the throw, and the first
    // failure does not deselect the function.
    EXPECT_EQ(3, runs);
    // By name, leaving the current function alone; a missing name does nothing.
    system->RenderByName("A");
    system->RenderByName("Nothing");
    // A adds one run. Broken is still the selected function but is not called along with it.
    EXPECT_EQ(4, runs);

    // Both flags start opposite to what a wrong reading would leave: taking the integer 1 as true
    // would turn alpha blending on, and taking a missing argument as false would turn depth
    // writing off.
    ctx->SetZWrite(true);
    ctx->SetAlphaBlend(false);
    system->RenderByName("States");
    EXPECT_EQ(2, ctx->GetBlendMode());
    // The script passes 2.9, so a float is cut to an integer and not rounded.
    EXPECT_EQ(2, ctx->GetTextureFilter());
    EXPECT_EQ(1, ctx->GetCullMode());
    EXPECT_TRUE(ctx->GetZEnable());
    EXPECT_FALSE(ctx->GetAlphaBlend()) << "only a script bool sets a flag";
    EXPECT_TRUE(ctx->GetZWrite()) << "a missing argument changes nothing";
}

TEST_F(RendererScripts, SlotsAreSharedReplacedAndSurviveTheirRenderer) {
    const std::string path = RenderScript("function Same() { return s; }\n"
                                          "function Run() { s.Execute(); }\n");
    // The script keeps the renderer and the first slot in globals, so both can still be used after
    // the slot is replaced and after the renderer is gone.
    ASSERT_TRUE(Run("::r <- tarn.renderer;\n"
                    "::first <- r.CreateCommandSlot(\"s\");\n"
                    "if (r.slot.s != first) throw \"slot table\";\n"
                    "r.CompileFile(\"" +
                    path +
                    "\");\n"
                    "r.SetRenderFunction(\"Run\");\n"))
        << lastError;
    int oldRuns = 0, newRuns = 0;
    Slot("s")->Connect(0, [&] { ++oldRuns; });
    system->Render();
    EXPECT_EQ(1, oldRuns);

    // Constructing a slot from a script fails.
    EXPECT_FALSE(Run("first.getclass()();"));
    // The render VM's global and the slot table name the same slot; hiding it there hides it.
    ASSERT_TRUE(Run("first.Show(false);"));
    system->Render();
    EXPECT_EQ(1, oldRuns);
    ASSERT_TRUE(Run("first.Show(true);"));

    // Creating a slot under a name in use makes a new object and replaces both the table entry and
    // the render VM's global. The global "first" still refers to the old one, and Slot("s") from
    // here on finds the new one.
    ASSERT_TRUE(Run("::second <- r.CreateCommandSlot(\"s\");"));
    Slot("s")->Connect(0, [&] { ++newRuns; });
    system->Render();
    EXPECT_EQ(1, oldRuns) << "the replaced slot's drawers are gone";
    EXPECT_EQ(1, newRuns);
    ASSERT_TRUE(Run("first.Execute(); first.Clear();")) << "the old slot is still safe to use";
    // Replacement emptied the old slot even though the script kept it alive, so executing it adds
    // nothing.
    EXPECT_EQ(1, oldRuns);

    // Without its renderer, a kept slot still works and the kept renderer raises an error.
    system->Shutdown();
    EXPECT_TRUE(Run("second.Execute(); second.Show(false);")) << lastError;
    // The script still holds the renderer object, but the call has to fail as a script error and
    // not reach a renderer that no longer exists.
    EXPECT_FALSE(Run("r.CreateCommandSlot(\"x\");"));
    // The kept slot was executed while still shown, yet the count did not move: shutting down
    // dropped its drawers too.
    EXPECT_EQ(1, newRuns);
}

TEST_F(RendererScripts, RenderTargetsMadeByRenderScriptsDrawWithTheRenderersGraphics) {
    // The top level of the script runs during CompileFile, so the target is created and connected
    // there. That is why the slot "a" must exist before the file is compiled, and why rt is a
    // global: it has to stay alive for the later frames.
    const std::string path = RenderScript("::rt <- RenderTarget();\n"
                                          "rt.Create(16, 16);\n"
                                          "rt.ConnectRenderSlot(a, 0, true);\n"
                                          "rt.ConnectRenderSlot(a, 9, false);\n"
                                          "function Frame() { a.Execute(); }\n");
    ASSERT_TRUE(Run("tarn.renderer.CreateCommandSlot(\"a\");\n"
                    "if (!tarn.renderer.CompileFile(\"" +
                    path +
                    "\")) throw \"compile\";\n"
                    "tarn.renderer.SetRenderFunction(\"Frame\");\n"))
        << lastError;
    // Borrowed from the target, which the render VM's global keeps alive for the rest of the test.
    port::d3d9::IDirect3DSurface9* inside = nullptr;
    Slot("a")->Connect(5, [&] {
        auto rt = ctx->GetRenderTarget(0);
        inside = rt ? rt->surface.Get() : nullptr;
        ctx->Clear(0xFF00FF00);
    });
    system->Render();
    ASSERT_NE(nullptr, inside);
    // While the drawer in group 5 ran, the script's target was bound; the end side in group 9 then
    // put the back buffer back, as the next check shows.
    EXPECT_NE(ctx->GetBackBuffer()->surface.Get(), inside);
    EXPECT_EQ(ctx->GetBackBuffer()->surface.Get(), ctx->GetRenderTarget(0)->surface.Get());
    port::d3d9::D3DSURFACE_DESC d{};
    ASSERT_EQ(port::d3d9::D3D_OK, inside->GetDesc(&d));
    // The width identifies the surface as the one the script created with 16 x 16.
    EXPECT_EQ(16u, d.Width);
    EXPECT_EQ(0xFF00FF00u, gfx.ReadPixels(inside)[0]);
    // Still the black from SetUp, so the drawer's green clear stayed within the target.
    EXPECT_EQ(0xFF000000u, BackBuffer()[0]);
}

} // namespace
