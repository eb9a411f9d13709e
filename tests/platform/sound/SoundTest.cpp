/*
 * Tests the sound device object that owns the update signal, its optional thread and the buffers.
 * Some tests use the rig, where no thread runs and each Update call is one pass; the others start
 * the real thread on a null device and wait for its passes to show in counters. Those counters are
 * atomic because slots raise them on the sound thread while the test reads them. Between them the
 * tests cover slots that leave, throw or release the device, repeated Init and Release, and
 * players opened with no device at all.
 */
#include "SoundRig.h"

#include "platform/sound/SoundPlayer.h"
#include "platform/sound/StreamingSoundPlayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace sound_test;

namespace {

// Waits up to two seconds for `done`.
template <typename F> bool WaitFor(F done) {
    // The steady clock keeps the limit right when the system time is changed. `done` is asked
    // before the limit is looked at, so a condition met during the last sleep still counts.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace

TEST(Sound, SlotsRunInOrderAndMayLeave) {
    Rig rig;
    auto& signal = rig.sound->GetUpdateSignal();
    std::vector<int> calls;
    signal.connect([&] { calls.push_back(1); });
    // connect_extended hands the slot its own connection, which lets it leave in the middle of a
    // pass. The slot behind it must still run in that pass, hence 1, 2, 3 and then 1, 3.
    signal.connect_extended([&](const boost::signals2::connection& self) {
        calls.push_back(2);
        self.disconnect();
    });
    signal.connect([&] { calls.push_back(3); });
    rig.sound->Update();
    rig.sound->Update();
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3, 1, 3}));
}

TEST(Sound, AFailingSlotStopsNeitherTheOthersNorTheThread) {
    std::atomic<int> after{0};
    auto sound = std::make_shared<VL4::Sound>(
        [] {
            return std::make_shared<VL4::DSound8>([](std::shared_ptr<port::sound::SoundDevice>* d) {
                *d = port::sound::CreateNullSoundDevice();
                return port::sound::DS_OK;
            });
        },
        VL4::MonotonicSoundTime, true);
    // The throwing slot is connected first, so the counter behind it grows only if the exception
    // is held back for that one slot. Reaching 3 shows that the thread also lives on to later
    // passes.
    sound->GetUpdateSignal().connect([] { throw std::runtime_error("broken slot"); });
    sound->GetUpdateSignal().connect([&] { ++after; });
    ASSERT_TRUE(sound->Init(nullptr));
    EXPECT_TRUE(WaitFor([&] { return after >= 3; }));
    EXPECT_TRUE(sound->IsThreadRunning());
    // The counting slot refers to the local `after`, so the thread is ended while that variable
    // still exists.
    sound->Release();
}

TEST(Sound, InitTwiceRunsOneThreadAndReleaseDropsEverySlot) {
    std::atomic<int> runs{0};
    auto sound = std::make_shared<VL4::Sound>(
        [] {
            return std::make_shared<VL4::DSound8>([](std::shared_ptr<port::sound::SoundDevice>* d) {
                *d = port::sound::CreateNullSoundDevice();
                return port::sound::DS_OK;
            });
        },
        VL4::MonotonicSoundTime, true);
    ASSERT_TRUE(sound->Init(nullptr));
    // A second Init must succeed without adding a thread; the pass count below would show one.
    ASSERT_TRUE(sound->Init(nullptr));
    EXPECT_TRUE(sound->IsThreadRunning());
    sound->GetUpdateSignal().connect([&] { ++runs; });
    EXPECT_TRUE(WaitFor([&] { return runs >= 2; }));
    // One thread at 32 ms: a quarter of a second holds no more than about eight passes.
    const int before = runs;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // 250 / 32 is about 7.8 passes for one thread. Two threads would make about 15, so a limit of
    // 10 tells them apart and leaves room for timing.
    EXPECT_LE(runs - before, 10);

    sound->Release();
    EXPECT_FALSE(sound->IsThreadRunning());
    EXPECT_TRUE(sound->GetUpdateSignal().empty());
    const int afterRelease = runs;
    // A pass run by hand after Release finds no slot left to call, so the count stays where it
    // was.
    sound->Update();
    EXPECT_EQ(runs, afterRelease);
    // A released device still answers with a holder, but with no buffer in it.
    EXPECT_FALSE(sound->CreateStreamBuffer(0x20000, 44100, 2)->Get());
}

// A slot on the sound thread that lets go of the last owner of the device, or releases it:
// the pass that runs it finishes in a device that is still there, the device goes afterwards,
// and its thread ends with it.
TEST(Sound, ASlotMayReleaseTheDeviceOrDropItsLastOwner) {
    auto backend = [] {
        return std::make_shared<VL4::DSound8>([](std::shared_ptr<port::sound::SoundDevice>* d) {
            *d = port::sound::CreateNullSoundDevice();
            return port::sound::DS_OK;
        });
    };
    for (bool dropLastOwner : {true, false}) {
        SCOPED_TRACE(dropLastOwner ? "drops the last owner" : "releases the device");
        auto sound = std::make_shared<VL4::Sound>(backend, VL4::MonotonicSoundTime, true);
        // Tells when the device is destroyed without being an owner that keeps it alive.
        std::weak_ptr<VL4::Sound> watch = sound;
        // The slot reaches the device through this shared box. Device, signal, slot and box form a
        // ring of owners, so the device can go only after the slot has emptied the box or the
        // signal has dropped the slot.
        auto owner = std::make_shared<std::shared_ptr<VL4::Sound>>(sound);
        auto passes = std::make_shared<std::atomic<int>>(0);
        auto after = std::make_shared<std::atomic<int>>(0);
        sound->GetUpdateSignal().connect([owner, passes, dropLastOwner] {
            // Acts on the second pass only, but counts each one, so the count can later show
            // whether passes have stopped.
            if (++*passes != 2) return;
            if (dropLastOwner)
                owner->reset();
            else
                (*owner)->Release();
        });
        // A slot after it in the same pass still runs on a whole device.
        sound->GetUpdateSignal().connect([after] { ++*after; });
        ASSERT_TRUE(sound->Init(nullptr));
        if (dropLastOwner) {
            // Gives up the test's own reference and leaves the one in the box as the last, which
            // the slot then drops from inside a pass.
            sound.reset();
            EXPECT_TRUE(WaitFor([&] { return watch.expired(); }));
        } else {
            EXPECT_TRUE(WaitFor([&] { return !sound->IsThreadRunning(); }));
            EXPECT_TRUE(sound->GetUpdateSignal().empty());
            owner.reset();
        }
        const int seen = *passes;
        // About three periods of 32 ms, long enough for a thread that still ran to raise the
        // count.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(*passes, seen) << "no pass after the release";
        EXPECT_GE(*after, 1);
        // In the round that drops the last owner this pointer is already empty, so only the
        // released device is started again.
        if (sound) {
            ASSERT_TRUE(sound->Init(nullptr)) << "a released device starts again";
            EXPECT_TRUE(sound->IsThreadRunning());
            sound->Release();
        }
    }
}

TEST(Sound, WithoutADevicePlayersAreSilentAndHarmless) {
    Rig rig(44100, false);
    // The rig has already called Init once in its constructor; this second call is made to see the
    // answer.
    EXPECT_FALSE(rig.sound->Init(nullptr));
    EXPECT_FALSE(rig.sound->IsThreadRunning());
    // The result is the shared empty holder itself and not null, so callers can go on to ask it
    // for a buffer.
    EXPECT_EQ(rig.sound->LoadBuffer("anything.wav", nullptr), VL4::EmptyBufferHolder());
    EXPECT_EQ(rig.sound->CreateStreamBuffer(0x20000, 44100, 2), VL4::EmptyBufferHolder());

    VL4::SoundPlayer effect;
    EXPECT_FALSE(effect.Open(rig.sound, "anything.wav", nullptr));
    // Nothing is checked after these calls: the test is that they return although Open failed.
    effect.Play(true);
    effect.SetPos(100);
    effect.SetVolume(0.5f);
    effect.Stop();

    VL4::StreamingSoundPlayer stream;
    auto music = std::make_unique<VL4::MemorySoundStream>(
        kst::tools::WriteOggVorbis(ToneSegments(22050, 1, {2000}, {440}), 1, 22050));
    EXPECT_FALSE(stream.Open(rig.sound, std::move(music), nullptr, true));
    stream.Play();
    stream.SetPos(1000);
    // SetPos(1000) leaves no trace when there is no buffer to move in.
    EXPECT_EQ(stream.GetPos(), 0.0f);
    stream.Fade(0.0f, 100, 1.0f);
    stream.FadeOut(
        100, [] {}, 1.0f);
    stream.Stop();
    // Neither Play nor the two fades may leave a slot behind on a device that cannot play.
    EXPECT_TRUE(rig.sound->GetUpdateSignal().empty());
}
