// Render-target resources: buffers made for documents and scripts, their first clear, copies
// of the back buffer, device resets, clones and the stored form.
#include "mise/model/MiseData.h"
#include "mise/resource/RenderTarget.h"
#include "tests/mise/model/DocumentGraphics.h"
#include "tests/mise/model/ModelFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace port::d3d9;
using ModelTest::DocumentGraphics;
using TestSupport::MemoryFileIO;

// Colours are laid out as alpha, red, green, blue. All three are opaque, so none can be mistaken
// for the 0 that a first clear leaves.
constexpr std::uint32_t Red = 0xFFFF0000, Blue = 0xFF0000FF, Green = 0xFF00FF00;

class RenderTargetResource : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running without a working device.
    void SetUp() override {
        ModelTest::RegisterAll();
        ASSERT_TRUE(graphics.Ok());
    }
    // A target held as a document holds it.
    Mise::ResourcePtr Make() {
        auto* target = new Mise::RenderTarget();
        // The handle is taken before the creator's own count is dropped; the other way round,
        // nothing would keep the object alive. Afterwards the returned handle alone holds it.
        Mise::ResourcePtr held = target->Self();
        target->ReleaseSelf();
        return held;
    }
    // The cast is unchecked, so pass only handles from Make or clones of them.
    static Mise::RenderTarget& Target(const Mise::ResourcePtr& r) {
        return static_cast<Mise::RenderTarget&>(*r);
    }
    Mise::CMiseDX_VLCommon& Back() { return graphics.Backend(); }
    // Fills the texture (the back buffer for an empty handle) with one colour.
    void Fill(const Mise::TexturePtr& texture, std::uint32_t argb) {
        if (texture) Back().SetRenderTarget(texture, 0);
        Back().Clear(0, nullptr, D3DCLEAR_TARGET, argb, 1.0f, 0);
        // An empty handle selects the back buffer, so every Fill ends with drawing directed there,
        // whichever surface it filled.
        Back().SetRenderTarget(Mise::TexturePtr(), 0);
    }
    // Reads level 0, or returns an empty vector when there is no texture or its surface cannot be
    // had. The surface reference is let go on return, so it cannot hold up a later device reset.
    std::vector<std::uint32_t> Pixels(const Mise::TexturePtr& texture) {
        ComPtr<IDirect3DSurface9> level;
        auto* t = dynamic_cast<IDirect3DTexture9*>(texture.get());
        if (!t || t->GetSurfaceLevel(0, level.Put()) < 0) return {};
        return graphics.Host().ReadPixels(level.Get());
    }
    static bool All(const std::vector<std::uint32_t>& pixels, std::uint32_t argb) {
        // std::all_of is true for an empty range, so the emptiness check is what makes a missing
        // texture fail.
        return !pixels.empty() && std::all_of(pixels.begin(), pixels.end(),
                                              [argb](std::uint32_t p) { return p == argb; });
    }

    DocumentGraphics graphics;
};

TEST_F(RenderTargetResource, ADocumentsTargetIsClearedBeforeItsFirstUse) {
    Mise::MiseData doc;
    auto* stored = new Mise::RenderTarget();
    doc.resources.push_back(stored->Self());
    // This target keeps its default size, which LoadResources is expected to turn into a 256 by
    // 256 texture, while the stored one gets its own 16 by 8.
    auto* fresh = new Mise::RenderTarget();
    doc.resources.push_back(fresh->Self());
    stored->image_width = 16;
    stored->image_height = 8;
    ASSERT_TRUE(doc.LoadResources("", false));
    for (auto [target, w, h] : {std::tuple{stored, 16, 8}, std::tuple{fresh, 256, 256}}) {
        ASSERT_TRUE(target->texture);
        EXPECT_EQ(target->texture.width, w);
        EXPECT_EQ(target->texture.height, h);
        EXPECT_EQ(target->texture.format, int(D3DFMT_A8R8G8B8));
        EXPECT_TRUE(target->clearPending);
    }
    // Painting the texture red first makes the clear visible: only a PreDraw that really clears
    // can leave zeros.
    Fill(stored->texture, Red);
    stored->PreDraw();
    EXPECT_FALSE(stored->clearPending);
    EXPECT_TRUE(All(Pixels(stored->texture), 0x00000000u));
    // Drawing goes to the whole back buffer again, not to the part the target's depth covers.
    Back().SetAlphaBlend(false, false);
    // The back buffer is 64 by 64. If the 16 by 8 target or its limits were still in force, pixels
    // outside that corner would not turn green.
    Back().FillRect(0, 0, 64, 64, Green);
    EXPECT_TRUE(All(graphics.Host().ReadPixels(), Green));
    Fill(stored->texture, Red);
    stored->PreDraw();
    EXPECT_TRUE(All(Pixels(stored->texture), Red)) << "cleared once only";
}

TEST_F(RenderTargetResource, CreateBufferSetsTheSourceAndDropsTheSystemCopy) {
    Mise::ResourcePtr r = Make();
    Mise::RenderTarget& target = Target(r);
    ASSERT_TRUE(target.CreateBuffer(8, 8, D3DFMT_A8R8G8B8));
    ASSERT_TRUE(target.SaveToSystemMemory());
    ASSERT_TRUE(target.systemCopy);
    // A second handle to the same texture cell, as a sprite would hold. CreateBuffer empties that
    // cell and starts a new one, so this handle ends up empty; a device reset instead refills the
    // cell.
    Mise::TexturePtr holder = target.texture;
    ASSERT_TRUE(target.CreateBuffer(40, 24, D3DFMT_A8R8G8B8));
    EXPECT_FALSE(target.systemCopy);
    EXPECT_FALSE(holder) << "the old texture is let go for every holder";
    EXPECT_FALSE(target.texture.SharesCellWith(holder));
    EXPECT_EQ(target.src_x, 0.0f);
    EXPECT_EQ(target.src_y, 0.0f);
    EXPECT_EQ(target.src_width, 40.0f);
    EXPECT_EQ(target.src_height, 24.0f);
    EXPECT_EQ(target.image_width, 40);
    EXPECT_FALSE(target.neverLoaded);
    // A size the device refuses: no texture, yet true.
    EXPECT_TRUE(target.CreateBuffer(100000, 4, D3DFMT_A8R8G8B8));
    // The return value does not tell whether a texture exists, so callers have to look at the
    // texture itself.
    EXPECT_FALSE(target.texture);
}

TEST_F(RenderTargetResource, ASnapshotCopiesTheBackBufferOncePerCapture) {
    Mise::ResourcePtr r = Make();
    Mise::RenderTarget& target = Target(r);
    ASSERT_TRUE(target.CreateBuffer(64, 64, D3DFMT_A8R8G8B8));
    // Uses up the first clear, so the zeros checked below show that the later PreDraw copied
    // nothing from the blue back buffer.
    target.PreDraw();
    Fill(Mise::TexturePtr(), Blue);
    target.SetCapture();
    target.PreDraw();
    EXPECT_TRUE(All(Pixels(target.texture), 0u)) << "not a snapshot: nothing is copied";

    Mise::ResourcePtr s = Make();
    Mise::RenderTarget& snapshot = Target(s);
    snapshot.stTextureName = "x";
    // With no texture yet, this makes one of the back buffer's size and marks the target as a
    // snapshot. It copies no pixels; that waits for SetCapture followed by PreDraw.
    ASSERT_TRUE(snapshot.CaptureBackBuffer());
    ASSERT_TRUE(snapshot.texture);
    EXPECT_EQ(snapshot.stTextureName, "");
    EXPECT_EQ(snapshot.image_width, 64);
    EXPECT_EQ(snapshot.image_height, 64);
    EXPECT_TRUE(snapshot.backBufferCapture);
    snapshot.PreDraw(); // the first clear
    EXPECT_TRUE(All(Pixels(snapshot.texture), 0u)) << "no copy before SetCapture";
    snapshot.SetCapture();
    snapshot.PreDraw();
    EXPECT_TRUE(All(Pixels(snapshot.texture), Blue));
    // The back buffer changes but no new request is made, so the next PreDraw has to leave the
    // blue copy alone.
    Fill(Mise::TexturePtr(), Red);
    snapshot.PreDraw();
    EXPECT_TRUE(All(Pixels(snapshot.texture), Blue)) << "one copy per SetCapture";

    // A target that has a texture keeps it and only forgets the request.
    Mise::TexturePtr before = snapshot.texture;
    snapshot.SetCapture();
    target.SetCapture();
    ASSERT_TRUE(snapshot.CaptureBackBuffer());
    ASSERT_TRUE(target.CaptureBackBuffer());
    EXPECT_FALSE(snapshot.captureRequested);
    EXPECT_FALSE(target.captureRequested);
    EXPECT_FALSE(target.backBufferCapture);
    // Had the texture been replaced as CreateBuffer does it, the old handle would be empty and the
    // pointers would differ.
    EXPECT_EQ(snapshot.texture.get(), before.get());
}

// After a reset, sprites that held the target's texture see the new one; saved contents come
// back, otherwise the target is cleared.
TEST_F(RenderTargetResource, TargetsSurviveADeviceReset) {
    for (bool saved : {false, true}) {
        SCOPED_TRACE(saved ? "saved to system memory" : "not saved");
        Mise::ResourcePtr r = Make();
        Mise::RenderTarget& target = Target(r);
        ASSERT_TRUE(target.CreateBuffer(16, 8, D3DFMT_A8R8G8B8));
        // The pending clear is spent before the red fill; otherwise the PreDraw after the reset
        // could not show whether the contents came back.
        target.PreDraw();
        Fill(target.texture, Red);
        if (saved) {
            ASSERT_TRUE(target.SaveToSystemMemory());
        }
        Mise::TexturePtr sprite = target.texture;
        // Released for a suspension: the reset still makes a texture.
        Mise::ResourcePtr r2 = Make();
        Mise::RenderTarget& suspended = Target(r2);
        ASSERT_TRUE(suspended.CreateBuffer(4, 4, D3DFMT_A8R8G8B8));
        suspended.ReleaseTexture();

        graphics.Device()->SimulateDeviceLoss();
        // The reset succeeds only when every target let go of its video memory.
        ASSERT_TRUE(graphics.Host()->Reset());
        ASSERT_TRUE(sprite);
        // The sprite was never assigned again. It sees the new texture because it shares the
        // target's cell.
        EXPECT_EQ(sprite.get(), target.texture.get());
        EXPECT_TRUE(target.texture.depthSurface);
        EXPECT_EQ(target.texture.width, 16);
        // Restored contents must not leave a clear pending, or the next PreDraw would wipe them.
        // Saved gives false and red pixels, unsaved gives true and zeros.
        EXPECT_EQ(target.clearPending, !saved);
        target.PreDraw();
        EXPECT_TRUE(All(Pixels(sprite), saved ? Red : 0u));
        EXPECT_TRUE(suspended.texture);
    }
}

TEST_F(RenderTargetResource, ClonesDrawIntoTargetsOfTheirOwn) {
    Mise::ResourcePtr r = Make();
    Mise::RenderTarget& target = Target(r);
    target.resourceID = 4;
    // Held as a document holds its resources: the owner's counts are dropped at once.
    Mise::ResourcePtr bare = r->Clone();
    bare->ReleaseSelf();
    EXPECT_FALSE(Target(bare).texture);
    EXPECT_EQ(Target(bare).resourceID, 4);

    // X8R8G8B8 is not the format documents use by default, so finding it on the copy shows that
    // the format was taken from the source.
    ASSERT_TRUE(target.CreateBuffer(12, 10, D3DFMT_X8R8G8B8));
    Mise::ResourcePtr c = r->Clone();
    c->ReleaseSelf();
    Mise::RenderTarget& copy = Target(c);
    ASSERT_TRUE(copy.texture);
    EXPECT_NE(copy.texture.get(), target.texture.get());
    EXPECT_EQ(copy.texture.width, 12);
    EXPECT_EQ(copy.texture.height, 10);
    EXPECT_EQ(copy.texture.format, int(D3DFMT_X8R8G8B8));
    EXPECT_TRUE(target.texture) << "the source keeps its own";
    // Each survives a reset on its own.
    graphics.Device()->SimulateDeviceLoss();
    ASSERT_TRUE(graphics.Host()->Reset());
    EXPECT_TRUE(copy.texture);
    EXPECT_TRUE(target.texture);
    // Drops the last handle, which destroys the clone; the reference named copy must not be used
    // from here on. The reset that follows would reach a dead object if the clone were still
    // listed for it.
    c.reset();
    graphics.Device()->SimulateDeviceLoss();
    ASSERT_TRUE(graphics.Host()->Reset()) << "a target gone is no longer told";
}

TEST_F(RenderTargetResource, RestoredDocumentTargetsComeBackInTheDefaultFormat) {
    Mise::MiseData doc;
    auto* target = new Mise::RenderTarget();
    doc.resources.push_back(target->Self());
    // The format chosen here does not outlast a release and restore through the document: the size
    // stays 8, but the texture returns as A8R8G8B8.
    ASSERT_TRUE(target->CreateBuffer(8, 8, D3DFMT_X8R8G8B8));
    ASSERT_TRUE(doc.ReleaseResources());
    EXPECT_FALSE(target->texture);
    ASSERT_TRUE(doc.RestoreResources());
    ASSERT_TRUE(target->texture);
    EXPECT_EQ(target->format, int(D3DFMT_A8R8G8B8));
    EXPECT_EQ(target->texture.format, int(D3DFMT_A8R8G8B8));
    EXPECT_EQ(target->texture.width, 8);
}

TEST_F(RenderTargetResource, StoredFormKeepsTheSourceSizeAndAnswersBothKinds) {
    Mise::ResourcePtr r = Make();
    Mise::RenderTarget& target = Target(r);
    target.image_width = 32;
    // The source width differs from the image width of 32, so a loader that derived one from the
    // other would be caught. The height of -1 has to come back unchanged.
    target.src_width = 30;
    target.src_height = -1;
    MemoryFileIO io(ModelTest::Saved(target));
    Mise::ResourcePtr b = Make();
    ASSERT_TRUE(b->Load(&io, 1));
    EXPECT_EQ(Target(b).image_width, 32);
    EXPECT_EQ(Target(b).src_width, 30.0f) << "written as it is, never as -1";
    EXPECT_EQ(Target(b).src_height, -1.0f);
    EXPECT_FALSE(Target(b).neverLoaded);
    EXPECT_EQ(b->GetTypeName(), "@RenderTarget VRAM");
    // A query answers for the target's own class and for ImageResource, both with the same object,
    // but gives null for the Resource base.
    EXPECT_EQ(Mise::QueryAs<Mise::RenderTarget>(b.get()), &Target(b));
    EXPECT_EQ(Mise::QueryAs<Mise::ImageResource>(b.get()), &Target(b));
    EXPECT_EQ(Mise::QueryAs<Mise::Resource>(b.get()), nullptr);
    EXPECT_FALSE(b->Load(&io, 2));
}

TEST_F(RenderTargetResource, ScriptsMakeBuffersButCannotDumpThem) {
    // Declared outside the block so that the handle and the root table object are gone before the
    // VM closes. The graphics belong to the fixture and outlive both.
    ModelTest::ScopedVM owner;
    HSQUIRRELVM vm = owner.vm;
    {
        Mise::ResourcePtr r = Make();
        Sqrat::RootTable root(vm);
        ASSERT_EQ(r->AddToTable(root, "target"), 0);
        // The format argument 21 is the numeric value of D3DFMT_A8R8G8B8. Results go into new
        // root-table slots, which the checks below read back through root.
        EXPECT_EQ(ModelTest::RunScript(vm, "made <- target.CreateBuffer(20, 10, 21);"
                                           "saved <- target.SaveToSystemMemory();"
                                           "target.SetCapture();"
                                           "width <- target.src_width;"
                                           "dump <- \"DumpBase64\" in target;"),
                  "");
        EXPECT_TRUE(root.GetSlot("made").Cast<bool>());
        EXPECT_TRUE(root.GetSlot("saved").Cast<bool>());
        EXPECT_EQ(root.GetSlot("width").Cast<float>(), 20.0f);
        // The in operator only asks whether the slot exists, so a missing DumpBase64 gives false
        // instead of a script error.
        EXPECT_FALSE(root.GetSlot("dump").Cast<bool>());
        // No PreDraw has run since the script's SetCapture, so the request is still waiting.
        EXPECT_TRUE(Target(r).captureRequested);
        EXPECT_TRUE(Target(r).systemCopy);
    }
}

} // namespace
