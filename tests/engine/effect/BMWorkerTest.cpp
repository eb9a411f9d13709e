// The worker: it advances live effects on its own, a worker that cannot start leaves the
// adapter working, and the game thread may draw, set, create and drop effects meanwhile.
#include "tests/engine/effect/EffectFixture.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

namespace efx {
namespace {

// These tests play the game thread against an adapter whose worker runs at its own pace, so a
// result is polled for through WaitFor instead of being read right after the call that causes it.
// The usual order is to create an effect, wait for its instance, set a target time, then wait
// until the worker has got there. The adapter is also kept in the fixture's `bm`, so TearDown
// shuts it down even when an ASSERT leaves a test early.
class BMWorkerTest : public EffectFixture {};

// Tests `done` before the deadline, so a condition that already holds returns at once. After five
// seconds it gives up with false, which turns a stuck worker into a failed assertion instead of a
// hanging run.
template <class F> bool WaitFor(F done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST_F(BMWorkerTest, TheWorkerAcquiresAndAdvancesEffects) {
    auto adapter = MakeAdapter(true);
    auto effect = AsBM(
        adapter->CreateEffect(adapter->LoadBinary(WriteBinary("w", Particles(32, 32, 10, 100)))));
    ASSERT_TRUE(effect);
    ASSERT_TRUE(WaitFor([&] { return effect->GetInstance() != nullptr; }));
    effect->SetColor(1, 1, 1, 1);
    effect->SetTargetTime(5.0f);
    // The elapsed time is read next without a wait of its own, so this relies on a buffer index
    // appearing only once the effect has reached frame 5.
    ASSERT_TRUE(WaitFor([&] { return effect->GetVertexBufferIndex() >= 0; }));
    EXPECT_EQ(effect->GetElapsed(), 5);
    EXPECT_EQ(At(DrawFrame(*effect), 32, 32), 0xFFFFFFFFu);
    EXPECT_EQ(adapter->LiveEffectCount(), 1u);
    effect.reset();
    // The count may drop only after the worker's next pass, hence the wait.
    EXPECT_TRUE(WaitFor([&] { return adapter->LiveEffectCount() == 0; }));
}

// Throws the exception type that std::thread's own constructor throws when the system has no
// thread to give.
class RefusingBM : public Tarn::BM {
protected:
    std::thread SpawnWorker(std::function<void()>) override {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
};

TEST_F(BMWorkerTest, AWorkerThatCannotStartLeavesTheAdapterWorking) {
    auto adapter = std::make_shared<RefusingBM>();
    // MakeAdapter expects Init to succeed, so the adapter is built by hand and stored here for
    // TearDown.
    bm = adapter;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(adapter->Init(gfx.Graphics(), true));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("worker could not be started"), std::string::npos) << err;
    EXPECT_FALSE(adapter->IsWorkerRunning());
    adapter->SetProjection(PixelProjection());
    auto effect = AsBM(
        adapter->CreateEffect(adapter->LoadBinary(WriteBinary("w", Particles(32, 32, 10, 100)))));
    ASSERT_TRUE(effect);
    EXPECT_TRUE(effect->GetInstance());
    effect->SetColor(1, 1, 1, 1);
    effect->SetTargetTime(1.0f);
    // With no worker, the test itself advances the effect, and nothing needs waiting for.
    EXPECT_TRUE(effect->Update());
    EXPECT_EQ(At(DrawFrame(*effect), 32, 32), 0xFFFFFFFFu);
}

TEST_F(BMWorkerTest, EffectsSentFarAheadHoldUpNeitherTheWorkerNorItsEnd) {
    auto adapter = MakeAdapter(true);
    Tools::EffectBinaryWriter short5 = Particles(32, 32, 8, 1000);
    short5.SetLife(5);
    auto ended = AsBM(adapter->CreateEffect(adapter->LoadBinary(WriteBinary("short", short5))));
    auto endless = AsBM(adapter->CreateEffect(adapter->LoadBinary(WriteBinary("loop", Endless()))));
    auto near = AsBM(adapter->CreateEffect(adapter->LoadBinary(WriteBinary("near", short5))));
    ASSERT_TRUE(ended && endless && near);
    ASSERT_TRUE(WaitFor(
        [&] { return ended->GetInstance() && endless->GetInstance() && near->GetInstance(); }));
    // 2^31 is one more than a signed 32-bit integer holds, and a float represents it exactly.
    ended->SetTargetTime(2147483648.0f);
    endless->SetTargetTime(2147483648.0f);
    ASSERT_TRUE(WaitFor([&] { return ended->GetElapsed() == 2147483648; }));
    // The endless one works its way there over many passes, and other effects keep moving.
    ASSERT_TRUE(
        WaitFor([&] { return endless->GetElapsed() >= 2 * Tarn::BMEffect::kMaxFramesPerUpdate; }));
    near->SetTargetTime(3.0f);
    ASSERT_TRUE(WaitFor([&] { return near->GetElapsed() == 3; }));
    // Still short of its target, the endless effect has frames left to do, so Shutdown has to
    // return in the middle of that work.
    EXPECT_LT(endless->GetElapsed(), 2147483648);
    adapter->Shutdown();
}

// Drawing, setting, creating and dropping on this thread while the worker updates and another
// thread loads: the ThreadSanitizer build runs this to look for races.
TEST_F(BMWorkerTest, GameThreadAndWorkerShareEffectsSafely) {
    auto adapter = MakeAdapter(true);
    Tools::EffectBinaryWriter w = Particles(32, 32, 6, 8, 4);
    auto binary = adapter->LoadBinary(WriteBinary("busy", w));
    ASSERT_TRUE(binary);
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("fx/texture/t.png"), SolidPng(0xFF00FF)));
    Tools::EffectBinaryWriter textured = Particles(16, 16, 6, 8, 2);
    textured.AddTexture(u"t");
    WriteBinary("other", textured);

    std::atomic<bool> stop{false};
    std::thread loader([&] {
        while (!stop) {
            auto b = adapter->LoadBinary(dir.File("fx/bmsln/other.bmb"));
            auto e = adapter->CreateEffect(b);
            // The effect is dropped at the end of each round, so releases happen on this thread
            // too.
            if (e) e->SetTargetTime(3.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::shared_ptr<Tarn::IBMEffect>> effects;
    IDirect3DDevice9* d = gfx.Device();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    for (int frame = 0; std::chrono::steady_clock::now() < until; ++frame) {
        if (effects.size() < 24) effects.push_back(adapter->CreateEffect(binary));
        // Frame 0 drops the effect it has just made; from then on the list gains six every seven
        // frames, reaches 24 at frame 27, and afterwards loses its oldest and is refilled.
        if (frame % 7 == 0 && !effects.empty()) effects.erase(effects.begin());
        d->BeginScene();
        for (std::size_t i = 0; i < effects.size(); ++i) {
            auto& e = effects[i];
            float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, float(i), 0, 0, 1};
            e->SetMatrix(world);
            e->SetColor(1, 1, 1, 1);
            e->SetVector(1, 2, 3);
            // Targets run from 0 to 11 and fall back to 0, so effects are sent backwards as well
            // as past their particles' life of 8.
            e->SetTargetTime(float(frame % 12));
            if (frame % 5 == 0) e->Stop();
            e->IsFinished();
            e->Draw();
        }
        adapter->SetView(port::bm3::Matrix44::Identity().m);
        d->EndScene();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    // The loader uses `adapter` and `stop` by reference, so it must have ended before the
    // shutdown.
    loader.join();
    effects.clear();
    adapter->Shutdown();
    // A lower count would mean that an effect dropped during the run had not given its buffer
    // back.
    EXPECT_EQ(adapter->FreeBufferCount(), 64u);
}

} // namespace
} // namespace efx
