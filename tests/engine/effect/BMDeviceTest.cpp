// Device loss and reset: the adapter lets go of its buffers, effect vertices, model device
// parts and pooled instances before the reset, and makes them again after it.
#include "tests/engine/effect/EffectFixture.h"

#include "engine/effect/BMModelHandle.h"

namespace efx {
namespace {

class BMDeviceTest : public EffectFixture {};

TEST_F(BMDeviceTest, ResetReleasesAndRestoresEverythingTheDeviceHolds) {
    auto adapter = MakeAdapter();
    ASSERT_TRUE(
        TestSupport::WriteBytes(dir.File("fx/model/rock.m3r"), Tools::BuildModelImage({9, 9, 9})));
    Tools::EffectBinaryWriter w = Particles(32, 32, 10, 100);
    w.AddModel(u"rock");
    auto loaded = adapter->LoadBinary(WriteBinary("reset", w));
    ASSERT_TRUE(loaded);
    auto* binary = static_cast<Tarn::BMBinary*>(loaded.get());
    auto rock = binary->Models()[0];
    ASSERT_TRUE(rock);

    auto effect = AsBM(adapter->CreateEffect(loaded));
    effect->SetColor(1, 1, 1, 1);
    effect->SetTargetTime(1.0f);
    ASSERT_TRUE(effect->Update());
    EXPECT_EQ(At(DrawFrame(*effect), 32, 32), 0xFFFFFFFFu);
    adapter->CreateEffect(loaded); // made and dropped: its instance waits in the pool
    EXPECT_EQ(binary->PooledInstances(), 1u);

    // What the adapter left behind when the device was lost, and what it has after the reset.
    struct Seen {
        bool buffers, modelReady, called = false;
        std::size_t pooled, free;
        std::int32_t effectBuffer;
    } lost{}, reset{};
    auto snapshot = [&](Seen& s) {
        s.called = true;
        s.buffers = adapter->Vertex().HasBuffers();
        s.modelReady = rock->HasDeviceResources();
        s.pooled = binary->PooledInstances();
        s.free = adapter->FreeBufferCount();
        s.effectBuffer = effect->GetVertexBufferIndex();
    };
    auto watcher = gfx->CreateRestoreCallback([&] { snapshot(lost); }, [&] { snapshot(reset); });

    // The device refuses a reset while any default-pool buffer is still held.
    ASSERT_TRUE(gfx->Reset());
    ASSERT_TRUE(lost.called && reset.called);
    EXPECT_FALSE(lost.buffers);
    EXPECT_FALSE(lost.modelReady);
    EXPECT_EQ(lost.pooled, 0u);
    EXPECT_EQ(lost.free, 64u);
    EXPECT_EQ(lost.effectBuffer, -1);
    EXPECT_TRUE(reset.buffers);
    EXPECT_TRUE(reset.modelReady);

    // Nothing to draw until the next update writes the vertices again.
    EXPECT_EQ(At(DrawFrame(*effect), 32, 32), 0xFF000000u);
    effect->SetTargetTime(2.0f);
    ASSERT_TRUE(effect->Update());
    EXPECT_EQ(At(DrawFrame(*effect), 32, 32), 0xFFFFFFFFu);
    // And a second reset goes through as well.
    EXPECT_TRUE(gfx->Reset());
}

TEST_F(BMDeviceTest, TheWorkerStopsForTheResetAndStartsAgain) {
    auto adapter = MakeAdapter(true);
    ASSERT_TRUE(adapter->IsWorkerRunning());
    bool runningWhileLost = true;
    auto watcher =
        gfx->CreateRestoreCallback([&] { runningWhileLost = adapter->IsWorkerRunning(); }, nullptr);
    ASSERT_TRUE(gfx->Reset());
    EXPECT_FALSE(runningWhileLost);
    EXPECT_TRUE(adapter->IsWorkerRunning());
    adapter->Shutdown();
    EXPECT_FALSE(adapter->IsWorkerRunning());
    EXPECT_TRUE(gfx->Reset()) << "after shutdown the adapter holds no device buffers";
}

} // namespace
} // namespace efx
