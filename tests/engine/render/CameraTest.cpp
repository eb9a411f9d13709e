// Cameras applied through the System: the context's view-projection registers, the effect
// adapter's view and projection, slots that re-apply them, the 2D camera's pixel mapping on the
// headless device, and the script class.
#include "engine/effect/IBM.h"
#include "engine/render/Camera2D.h"
#include "engine/render/Camera3D.h"
#include "engine/render/CommandSlot.h"
#include "engine/script/EngineScriptClasses.h"
#include "engine/system/System.h"
#include "platform/gfx/GraphicsContext.h"
#include "platform/gfx/Matrix4.h"
#include "squirrel/include/sqstdmath.h"
#include "tests/support/HeadlessDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Width and height of the square back buffer. New cameras take their size from it, and the script
// test below repeats the value as a literal 64.
constexpr int kScreen = 64;

// Records what the cameras hand the effect adapter.
class RecordingBM : public Tarn::IBM, public std::enable_shared_from_this<RecordingBM> {
public:
    // The matrix is held as a copy of its 16 floats, so a recorded call keeps its values when the
    // camera recomputes its own arrays later.
    struct Call {
        std::string what;
        std::vector<float> m;
    };
    std::vector<Call> calls;

    // shared_from_this needs an object already owned by a shared_ptr, which is why the fixture
    // creates the adapter with make_shared.
    std::shared_ptr<IBM> GetShared() override { return shared_from_this(); }
    bool Init(std::shared_ptr<VL4::IGraphics>, bool) override { return true; }
    void Shutdown() override {}
    std::int32_t AcquireVertexBuffer() override { return -1; }
    void ReleaseVertexBuffer(std::int32_t) override {}
    void SelectDrawBuffer(std::int32_t) override {}
    bool LockVertexBuffer(std::int32_t) override { return false; }
    void UnlockVertexBuffer() override {}
    void SetProjection(const float* m) override { calls.push_back({"projection", {m, m + 16}}); }
    void SetView(const float* m) override { calls.push_back({"view", {m, m + 16}}); }
    std::shared_ptr<Tarn::IBMBinary> LoadBinary(const std::string&) override { return nullptr; }
    std::shared_ptr<Tarn::IBMEffect>
    CreateEffect(const std::shared_ptr<Tarn::IBMBinary>&) override {
        return nullptr;
    }
    void WakeWorker() override {}
    port::bm3::DrawInfo* GetDrawInfo() override { return nullptr; }
    void RegisterEffect(std::weak_ptr<Tarn::IBMEffect>) override {}
    std::shared_ptr<port::bm3::texture::HandleBase> CreateTexture(const std::u16string&,
                                                                  const std::u16string&) override {
        return nullptr;
    }
    std::shared_ptr<Tarn::BMModelHandle> CreateModel(const std::u16string&,
                                                     const std::u16string&) override {
        return nullptr;
    }
    std::shared_ptr<Tarn::IBMBinary> LoadBinaryByName(const std::u16string&,
                                                      const std::u16string&) override {
        return nullptr;
    }
};

class Cameras : public ::testing::Test {
protected:
    // The order matters: cameras are built from the VM alone and take their size from the screen,
    // so the System must have its graphics, script table and adapter before a test makes one.
    void SetUp() override {
        ASSERT_TRUE(gfx.Ok());
        ctx = gfx->GetContext();
        vm = sq_open(1024);
        sq_pushroottable(vm);
        sqstd_register_mathlib(vm);
        // Builds the root table's tarn slot. The new table is wrapped while it is still on the
        // stack top, because sq_newslot then pops both key and value; the last pop removes the
        // root table.
        sq_pushstring(vm, "tarn", -1);
        sq_newtable(vm);
        tarn = Sqrat::Table(Sqrat::Object::FromStack(vm, -1));
        sq_newslot(vm, -3, SQFalse);
        sq_pop(vm, 1);
        system = Tarn::System::Create();
        system->SetGraphics(gfx.Graphics());
        system->BindScriptTable(tarn);
        system->SetBM(bm);
        Tarn::RegisterValueClasses(tarn);
        Tarn::RegisterCamera2D(tarn);
        Tarn::RegisterCamera3D(tarn);
        // The scene stays open for the whole test and is closed in TearDown, so tests can draw at
        // once. The clear gives the opaque black background that the pixel test compares against.
        ASSERT_TRUE(ctx->BeginScene());
        ctx->Clear(0xFF000000);
    }
    // GoogleTest calls this even when an assertion stopped SetUp early, hence the null checks. The
    // table wrapper refers to an object inside the VM, so it must be released before sq_close.
    void TearDown() override {
        if (ctx) ctx->EndScene();
        if (system) system->Shutdown();
        tarn.Release();
        if (vm) sq_close(vm);
        system.reset();
    }
    // The context's view-projection as a row-vector matrix.
    std::vector<float> ContextMatrix() {
        // The four registers from 0 hold the matrix transposed. Transposing it back lets tests
        // compare it element by element with the camera's own arrays.
        float t[16], m[16];
        gfx.Device()->GetVertexShaderConstantF(0, t, 4);
        VL4::Matrix4::Transpose(t, m);
        return {m, m + 16};
    }
    // Compiles the text and calls it with the root table as its environment. On failure the error
    // is turned into a string and copied to lastError before sq_settop drops it from the stack.
    // Restoring the saved top cleans up whichever step failed. A success leaves lastError as it
    // was.
    bool Run(const std::string& text) {
        SQInteger top = sq_gettop(vm);
        bool ok = SQ_SUCCEEDED(
            sq_compilebuffer(vm, text.c_str(), SQInteger(text.size()), "test", SQTrue));
        if (ok) {
            sq_pushroottable(vm);
            ok = SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue));
        }
        if (!ok) {
            sq_getlasterror(vm);
            const SQChar* e = nullptr;
            if (SQ_SUCCEEDED(sq_tostring(vm, -1)) && SQ_SUCCEEDED(sq_getstring(vm, -1, &e)))
                lastError = e;
        }
        sq_settop(vm, top);
        return ok;
    }

    std::string lastError;
    TestSupport::HeadlessGraphics gfx{kScreen, kScreen};
    std::shared_ptr<VL4::GraphicsContext> ctx;
    std::shared_ptr<RecordingBM> bm = std::make_shared<RecordingBM>();
    HSQUIRRELVM vm = nullptr;
    Sqrat::Table tarn;
    std::shared_ptr<Tarn::System> system;
};

void ExpectMatrix(const float* want, const std::vector<float>& got, const char* what) {
    // A wrong size leaves this helper at once, so the loop cannot index past the end of got.
    ASSERT_EQ(16u, got.size()) << what;
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(want[i], got[std::size_t(i)], 1e-5) << what << " [" << i << "]";
}

TEST_F(Cameras, UpdatesReachTheContextAndTheAdapterInOrder) {
    auto cam = std::make_shared<Tarn::Camera2D>(vm);
    EXPECT_EQ(float(kScreen), cam->width);
    EXPECT_EQ(float(kScreen), cam->right);
    // Made and applied at once: view first, then projection.
    ASSERT_EQ(2u, bm->calls.size());
    EXPECT_EQ("view", bm->calls[0].what);
    EXPECT_EQ("projection", bm->calls[1].what);
    ExpectMatrix(cam->view, bm->calls[0].m, "view");
    ExpectMatrix(cam->projection, bm->calls[1].m, "projection");
    ExpectMatrix(cam->viewProjection, ContextMatrix(), "context");

    // Each partial update hands over only its own matrix, combined with the stored other one.
    bm->calls.clear();
    // Setting a field sends nothing by itself; the single call counted below comes from the
    // update.
    cam->left = 10;
    cam->UpdateViewMatrix();
    ASSERT_EQ(1u, bm->calls.size());
    EXPECT_EQ("view", bm->calls[0].what);
    float vp[16];
    // Vectors are rows, so the view comes first in the product. The projection is still the one
    // stored at construction, since this update recomputes just the view.
    VL4::Matrix4::Multiply(cam->view, cam->projection, vp);
    ExpectMatrix(vp, ContextMatrix(), "context after view");
    cam->offsetX = 8;
    cam->UpdateProjectionMatrix();
    // The list was not cleared after the view update, so this counts that call plus the new one.
    ASSERT_EQ(2u, bm->calls.size());
    EXPECT_EQ("projection", bm->calls[1].what);
    VL4::Matrix4::Multiply(cam->view, cam->projection, vp);
    ExpectMatrix(vp, ContextMatrix(), "context after projection");

    auto cam3 = std::make_shared<Tarn::Camera3D>(vm);
    EXPECT_EQ(float(kScreen), cam3->width);
    ExpectMatrix(cam3->viewProjection, ContextMatrix(), "3D context");
    // Two calls from the partial updates above and two from the 3D camera, which also applies
    // itself when made.
    ASSERT_EQ(4u, bm->calls.size());
    EXPECT_EQ("view", bm->calls[2].what);
    EXPECT_EQ("projection", bm->calls[3].what);
}

TEST_F(Cameras, SlotsReapplyTheirCamerasEveryTimeTheyExecute) {
    auto near = std::make_shared<Tarn::Camera2D>(vm);
    auto far = std::make_shared<Tarn::Camera2D>(vm);
    // Moves far to the world range 100 to 164, against 0 to 64 for near, so their matrices differ
    // and a comparison shows which one was applied last.
    far->left = 100;
    far->right = 100 + kScreen;
    auto a = std::make_shared<Tarn::Renderer::CommandSlot>();
    auto b = std::make_shared<Tarn::Renderer::CommandSlot>();
    std::vector<float> seen[3];
    near->ConnectRenderSlot(a.get(), 0);
    near->ConnectRenderSlot(b.get(), 0);
    far->ConnectRenderSlot(b.get(), -1); // runs first in b; near follows and wins
    // Lower numbers run first, so at 1 the probe reads the context after the cameras connected at
    // 0 and -1 have applied themselves.
    a->Connect(1, [&] { seen[0] = ContextMatrix(); });
    b->Connect(1, [&] { seen[1] = ContextMatrix(); });
    // Leaves far's matrix in the context on purpose. If the slot did not apply near again, the
    // probe would record far's matrix and the comparison would fail.
    far->UpdateViewProjectionMatrix();
    a->Execute();
    ExpectMatrix(near->viewProjection, seen[0], "a");
    // Spoils the context again, so that b cannot pass on what a left behind.
    far->UpdateViewProjectionMatrix();
    b->Execute();
    ExpectMatrix(near->viewProjection, seen[1], "b");
    EXPECT_EQ(2u, near->ConnectionCount());
    // A camera that goes takes its connections with it.
    far.reset();
    // Slot b had three drawers: far, near and the probe. Destroying far leaves two, so the slot no
    // longer calls into a camera that is gone.
    EXPECT_EQ(2u, b->DrawerCount());
}

TEST_F(Cameras, TwoDCameraMapsWorldRectangleToPixels) {
    auto cam = std::make_shared<Tarn::Camera2D>(vm);
    // 32 world units across 64 pixels give the factor of 2. A world x lands on (x - 16) * 2, so
    // 19.75 goes to 7.5 and 23.75 to 15.5.
    cam->left = 16; // zoom 2 on the world square 16..48
    cam->top = 16;
    cam->right = 48;
    cam->bottom = 48;
    cam->UpdateViewProjectionMatrix();
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float white[4] = {1, 1, 1, 1};
    // World 19.75..23.75 lands on pixels 7.5..15.5: whole pixels 8 to 15.
    const float x0 = 19.75f, x1 = 23.75f;
    // Corners in strip order: top left, top right, bottom left, bottom right. Each has five
    // floats, which makes the stride of 20 bytes passed to the draw call. Direct3D 9 puts pixel
    // centres on whole coordinates, so edges at .5 lie midway between centres and small rounding
    // errors cannot flip a pixel.
    const float v[4][5] = {
        {x0, x0, 0, 0, 0}, {x1, x0, 0, 1, 0}, {x0, x1, 0, 0, 1}, {x1, x1, 0, 1, 1}};
    ctx->SetZEnable(false);
    ctx->SetBlendMode(0);
    ctx->SetVertexShader(ctx->GetBuiltinVertexShader(0));
    ctx->SetPixelShader(ctx->GetBuiltinPixelShader(0));
    ctx->SetPixelColor0(white);
    // With no world transform, the camera alone decides where the corners land.
    ctx->SetWorldMatrix(identity);
    ctx->SetInputLayout(ctx->GetBuiltinInputLayout(0));
    ctx->DrawPrimitiveUP(VL4::PrimitiveType_TriangleStrip, 2, v, 20);
    auto px = gfx.ReadPixels(ctx->GetBackBuffer()->surface.Get());
    auto at = [&](int x, int y) { return px[std::size_t(y * kScreen + x)]; };
    // The first two probes are opposite corner pixels of the square; the other three lie one pixel
    // outside its left, right and bottom edges. A shift by a whole pixel or a wrong zoom would
    // turn at least one of them.
    EXPECT_EQ(0xFFFFFFFFu, at(8, 8));
    EXPECT_EQ(0xFFFFFFFFu, at(15, 15));
    EXPECT_EQ(0xFF000000u, at(7, 8));
    EXPECT_EQ(0xFF000000u, at(16, 15));
    EXPECT_EQ(0xFF000000u, at(8, 16));
}

TEST_F(Cameras, ScriptClassPropertiesAndMatrixCopies) {
    // The script checks its own results and throws on a mismatch, which makes Run fail with the
    // reason in lastError. The camera at (1, 2, 3) looks along +z at (1, 2, 9), so the target must
    // come out 6 straight ahead. With world -y as up, the view's right is world -x, so the
    // billboard turns (1, 0, 0) into (-1, 0, 0).
    ASSERT_TRUE(
        Run("::c <- tarn.Camera3D();\n"
            "c.eye_x = 1; c.eye_y = 2; c.eye_z = 3; c.at_x = 1; c.at_y = 2; c.at_z = 9;\n"
            "c.z_far = 100.0; c.offset_x = 4; c.updateGroup = 7;\n"
            "c.UpdateViewProjectionMatrix();\n"
            "::m <- tarn.Matrix(); c.GetViewMatrix(m);\n"
            "::d <- tarn.D3DMatrix(); c.GetProjectionMatrix(d);\n"
            "::b <- tarn.Matrix(); c.GetBillboardMatrix(b);\n"
            "local near = function(a, e) { return fabs(a - e) < 0.0001; };\n"
            "local v = tarn.Vector3(); v.x = 1; v.y = 2; v.z = 9; m.Vec3Transform(v);\n"
            "if (!near(v.x, 0) || !near(v.y, 0) || !near(v.z, 6)) throw \"view\";\n"
            "local s = tarn.Vector3(); s.x = 1; b.Vec3Transform(s);\n"
            "if (!near(s.x, -1) || !near(s.y, 0) || !near(s.z, 0)) throw \"billboard\";\n"
            "::c2 <- tarn.Camera2D(); c2.left = -5; c2.groupRight = 3;\n"
            "if (c2.right != 64 || c2.depth != 64 || c2.updateGroup != -1) throw \"defaults\";\n"))
        << lastError;
    // The global c is still there from the script above. An argument that is not a matrix has to
    // raise a script error, be it a number or a plain table.
    EXPECT_FALSE(Run("c.GetViewMatrix(5);"));
    EXPECT_FALSE(Run("c.GetViewMatrix({});"));
    EXPECT_FALSE(Run("c.UpdateViewMatrix(1);")) << "wrong number of parameters";
    // The script constructor takes no arguments, and an extra one is an error too.
    EXPECT_FALSE(Run("tarn.Camera2D(1);"));
}

} // namespace
