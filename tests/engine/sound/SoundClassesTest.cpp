// The sound script classes on the null back end with a manual clock: the test renders the mix,
// runs the sound thread's passes and the System's updates itself, and compares samples.
#include "engine/sound/SoundPlayer.h"
#include "engine/sound/StreamingSoundPlayer.h"
#include "engine/system/System.h"
#include "platform/files/PackageSet.h"
#include "tests/engine/script/NativeScriptTest.h"
#include "tests/platform/sound/SoundRig.h"
#include "tests/support/PackageFixture.h"
#include "tools/lib/PackageWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using TestSupport::Case;

// 32000 Hz makes one 32 ms pass exactly 1024 frames, so pass counts are whole milliseconds.
constexpr std::uint32_t kRate = 32000;
constexpr std::uint32_t kPassFrames = 1024;

class SoundScriptTest : public TestSupport::NativeScriptTest {
protected:
    // The order follows the dependencies: the base class first, then the rig, whose sound the
    // System takes over, and then the binding of the script classes. The archive is written and
    // mounted last, before a test runs.
    void SetUp() override {
        NativeScriptTest::SetUp();
        rig = std::make_unique<sound_test::Rig>(kRate);
        system = Tarn::System::Create();
        system->SetSound(rig->sound);
        system->BindScriptTable(tarn);

        // 3000 bytes are 1500 frames of 16-bit mono. The stepping pattern makes a shifted or
        // repeated frame show up in the comparison.
        wave.resize(3000);
        for (std::size_t i = 0; i < wave.size(); ++i)
            wave[i] = static_cast<std::uint8_t>(i * 7 + 3);
        // Three tones of 0.25 s each; the loop file marks the second and third as the loop.
        signal = sound_test::ToneSegments(kRate, 2, {8000, 8000, 8000}, {300, 800, 1500});
        const auto ogg = kst::tools::WriteOggVorbis(signal, 2, kRate);
        // Vorbis is lossy, so music is compared with the decoded file and not with the signal that
        // went in.
        reference = sound_test::DecodeAll(files.Write("reference.ogg", ogg));

        Tools::PackageWriter writer;
        ASSERT_TRUE(writer.AddFile(
            "data/se/hit.wav", kst::tools::WritePackedWave(port::sound::MakePcmFormat(kRate, 1), wave)));
        ASSERT_TRUE(writer.AddFile("data/bgm/title.ogg", ogg));
        // Loop start 8000 and length 16000, so the loop runs up to frame 24000, the end of the
        // music.
        ASSERT_TRUE(writer.AddFile("data/bgm/title.sfl", kst::tools::WriteLoopFile(8000, 16000)));
        const std::string archive = (files.path / "sound.pak").string();
        std::string error;
        ASSERT_TRUE(writer.Write(archive, TestSupport::TestPackageKey(), &error)) << error;
        ASSERT_TRUE(set.Mount(archive, TestSupport::TestPackageKey().GetPublicKey()));
        set.SetCurrent();
    }
    void TearDown() override {
        // The System goes before the rig, whose sound it was given. The check covers a test that
        // has already reset it and a set-up that stopped early.
        if (system) system->Shutdown();
        system.reset();
        NativeScriptTest::TearDown();
        rig.reset();
    }

    // The wrapper returns 0, so "0" means that the source ran through and is turned into an empty
    // string. A source that returns a value of its own would be reported as an error.
    std::string Exec(const std::string& source) {
        const std::string result = Eval("(function() {" + source + "\nreturn 0; })()");
        return result == "0" ? "" : result;
    }

    // The pointer is borrowed from the script object and is good only while the script still holds
    // it.
    template <class T> T* Native(const char* name) {
        Sqrat::Object o = Sqrat::RootTable(vm).GetSlot(name);
        sq_pushobject(vm, o.GetObject());
        T* p = Sqrat::ClassType<T>::Find(vm, -1);
        sq_pop(vm, 1);
        return p;
    }
    std::int32_t Attenuation(const char* name) {
        auto* player = Native<Tarn::SoundPlayer>(name);
        // Attenuations run from -10000 to 0, so a 1 that comes back means no player or no buffer
        // was found.
        std::int32_t mB = 1;
        if (player && player->GetHolder()->Get()) player->GetHolder()->Get()->GetVolume(&mB);
        return mB;
    }
    // One game update and one sound pass of 32 ms.
    std::vector<std::int16_t> Frame() {
        system->Update();
        return rig->Run(1);
    }

    sound_test::TempDir files;
    std::unique_ptr<sound_test::Rig> rig;
    std::shared_ptr<Tarn::System> system;
    VL4::PackageSet set;
    kst::tools::Bytes wave;
    std::vector<std::int16_t> signal;
    std::vector<std::int16_t> reference;
};

TEST_F(SoundScriptTest, AnEffectPlaysToItsEndOnce) {
    ASSERT_EQ(Exec("::se <- SoundPlayer();"), "");
    // Pairs each expression with its result as text. After both levels of escaping the second path
    // has single backslashes, and it finds the entry stored with forward slashes.
    Check({
        {"::se.Open(\"data/bgm/none.wav\")", "false"},
        {"::se.Open(\"data\\\\se\\\\hit.wav\")", "true"},
        {"::se.Open()", "error: wrong number of parameters"},
        {"::se.Play()", "error: wrong number of parameters"},
        {"::se.SetVolume(\"loud\")", "error: wrong type (float expected, got string)"},
        {"SoundPlayer(1)", "error: wrong number of parameters"},
    });
    ASSERT_EQ(Exec("::se.Play(true);"), "");
    // 1500 mono frames of sound, then silence, once.
    const auto out = rig->Render(4000);
    // The output is interleaved stereo, so the left sample of frame f is at 2 * f. The mono source
    // has that frame in bytes 2 * f and 2 * f + 1, low byte first.
    for (std::size_t f = 0; f < 1500; ++f)
        ASSERT_EQ(out[2 * f], static_cast<std::int16_t>(wave[2 * f] | (wave[2 * f + 1] << 8))) << f;
    for (std::size_t f = 1500; f < 4000; ++f)
        ASSERT_EQ(out[2 * f], 0) << f;
}

TEST_F(SoundScriptTest, PlayRestartsOnlyWhenAskedAndVolumesReachTheBuffer) {
    ASSERT_EQ(Exec("::se <- SoundPlayer(); ::se.Open(\"data/se/hit.wav\"); ::se.Play(true);"), "");
    rig->Render(1000);
    auto cursor = [&] {
        std::uint32_t play = 0, write = 0;
        Native<Tarn::SoundPlayer>("se")->GetHolder()->Get()->GetCurrentPosition(&play, &write);
        return play;
    };
    // The cursor counts bytes: 1000 frames of 16-bit mono are 2000.
    EXPECT_EQ(cursor(), 2000u);
    ASSERT_EQ(Exec("::se.Play(false);"), "");
    EXPECT_EQ(cursor(), 2000u);
    ASSERT_EQ(Exec("::se.Play(true);"), "");
    EXPECT_EQ(cursor(), 0u);
    ASSERT_EQ(Exec("::se.Stop(); ::se.SetPos(100);"), "");
    rig->Render(100);
    // A stopped sound does not advance, so the position set before rendering is still there.
    EXPECT_EQ(cursor(), 100u);

    struct VolumeCase {
        const char* script;
        std::int32_t attenuation;
    };
    // The cases run in order and build on each other's state. Volumes along the chain of groups
    // multiply, and each halving costs 1000: with outer, g and se at 0.5 the product is 0.125 and
    // the result -3000. Values outside 0 to 1 are clamped. Adding a number, a table or the group
    // itself changes nothing and raises no error.
    const VolumeCase cases[] = {
        {"::se.SetVolume(0.5);", -1000},
        {"::se.SetVolume(1.5);", 0},
        {"::se.SetVolume(-1);", -10000},
        {"::g <- VolumeController(); ::g.SetVolume(0.5); ::se.SetVolume(1.0);"
         "::outer <- VolumeController(); ::outer.SetVolume(0.5); ::outer.Add(::g); ::g.Add(::se);",
         -2000},
        {"::g.Add(3); ::g.Add({}); ::g.Add(::g); ::se.SetVolume(0.5);", -3000},
        {"::outer.SetVolume(1.0);", -2000},
        // A volume that is not a number reads as full volume, in a group and in a player.
        {"::g.SetVolume(0.0 / 0.0);", -1000},
        {"::se.SetVolume(0.0 / 0.0);", 0},
        {"::g.SetVolume(0.5);", -1000},
    };
    for (const VolumeCase& c : cases) {
        ASSERT_EQ(Exec(c.script), "") << c.script;
        EXPECT_EQ(Attenuation("se"), c.attenuation) << c.script;
    }
}

TEST_F(SoundScriptTest, MusicLoopsAtItsLoopPoints) {
    ASSERT_EQ(Exec("::bgm <- StreamingSoundPlayer();"), "");
    const std::string disk = files.Write("disk.ogg", kst::tools::WriteOggVorbis(signal, 2, kRate));
    Check({
        {"::bgm.Open(\"data/bgm/title.ogg\")", "error: wrong number of parameters"},
        // Music is only read from the packages, whichever name the call takes.
        {"::bgm.RawOpen(\"" + disk + "\", false)", "false"},
        {"::bgm.Open(\"data/bgm/title.ogg\", true)", "true"},
        {"::bgm.GetPos()", "0"},
    });
    ASSERT_EQ(Exec("::bgm.Play();"), "");
    std::vector<std::int16_t> out;
    // 60 passes of 1024 frames give 61440 frames, enough for the intro, the loop region and more
    // than two further rounds of it.
    for (int pass = 0; pass < 60; ++pass) {
        auto part = Frame();
        out.insert(out.end(), part.begin(), part.end());
    }
    // The intro once, then the loop region over and over.
    const std::size_t end = 2 * 24000, start = 2 * 8000;
    ASSERT_GT(out.size(), end + (end - start));
    for (std::size_t i = 0; i < end; ++i)
        ASSERT_EQ(out[i], reference[i]) << i;
    // Folds the position back into the loop: sample 48000 is compared with reference sample 16000,
    // and so is sample 80000, one round later.
    for (std::size_t i = end; i < out.size(); ++i)
        ASSERT_EQ(out[i], reference[start + (i - end) % (end - start)]) << i;
}

TEST_F(SoundScriptTest, AGroupFadeReachesItsTargetOnTheLastStep) {
    ASSERT_EQ(Exec("::se <- SoundPlayer(); ::se.Open(\"data/se/hit.wav\");"
                   "::g <- VolumeController(); ::g.Add(::se); ::g.Fade(0.0, 320, 1.0);"),
              "");
    // Passes come every 32 ms: pass k sees k × 32 ms of the fade; the tenth reaches the end.
    for (int k = 1; k <= 10; ++k) {
        rig->Run(1);
        // Pass 3 has seen 96 of 320 ms and stands at 0.7. The tenth is written as an exact 0, so
        // the target has to be met without a rounding remainder.
        const float volume = k < 10 ? 1.0f - static_cast<float>(k) / 10.0f : 0.0f;
        EXPECT_EQ(Attenuation("se"), VL4::VolumeToAttenuation(volume)) << "pass " << k;
    }
    // A curve of 2 has moved a quarter of the way at half time.
    ASSERT_EQ(Exec("::g.SetVolume(1.0); ::g.Fade(0.0, 320, 2.0);"), "");
    for (int k = 0; k < 5; ++k)
        rig->Run(1);
    EXPECT_EQ(Attenuation("se"), VL4::VolumeToAttenuation(0.75f));
    Check({
        {"::g.Fade(0.5, 100)", "error: wrong number of parameters"},
        {"::g.Add()", "error: wrong number of parameters"},
        {"VolumeController(0)", "error: wrong number of parameters"},
    });
}

TEST_F(SoundScriptTest, BackgroundFadesKeepTheMusicUntilItStops) {
    struct Run {
        const char* call;
        int updatesAlive; // updates after which the dropped player still lives
    };
    const Run runs[] = {
        {"FadeBackground(0, 1.0)", 0},
        {"StopBackground()", 0},
        // Ten passes of 32 ms fade it out; the update after the tenth finds it stopped.
        {"FadeBackground(320, 1.0)", 10},
    };
    for (const Run& run : runs) {
        ASSERT_EQ(Exec("::bgm <- StreamingSoundPlayer(); ::bgm.Open(\"data/bgm/title.ogg\", true);"
                       "::bgm.Play();"),
                  "")
            << run.call;
        Frame();
        // Watches the player without keeping it alive, so its expiry shows when the last owner let
        // go.
        std::weak_ptr<Tarn::StreamingSoundPlayer> player =
            Native<Tarn::StreamingSoundPlayer>("bgm")->shared_from_this();
        // Dropping the script's reference in the same step leaves the background fade as what
        // keeps the player alive.
        ASSERT_EQ(Exec(std::string("::bgm.") + run.call + "; ::bgm = null;"), "") << run.call;
        for (int u = 0; u < run.updatesAlive; ++u) {
            Frame();
            ASSERT_FALSE(player.expired()) << run.call << " update " << u;
        }
        Frame();
        EXPECT_TRUE(player.expired()) << run.call;
        // Gone with its player, the music is silent.
        for (std::int16_t sample : rig->Run(2))
            ASSERT_EQ(sample, 0) << run.call;
    }
}

TEST_F(SoundScriptTest, ObjectsOutlivingTheSystemFailTheirCalls) {
    // The 5000 ms fade is still under way when the System shuts down, so that case is covered as
    // well.
    ASSERT_EQ(Exec("::se <- SoundPlayer(); ::bgm <- StreamingSoundPlayer(); ::g <- VolumeController();"
                   "::bgm.Open(\"data/bgm/title.ogg\", true); ::bgm.Play(); ::bgm.FadeBackground(5000, 1.0);"),
              "");
    system->Shutdown();
    const std::string gone = "error: The engine system is not available.";
    Check({
        {"::se.Open(\"data/se/hit.wav\")", gone},
        {"::se.Play(true)", gone},
        {"::bgm.StopBackground()", gone},
        {"::bgm.GetPos()", gone},
        {"::g.Add(::se)", gone},
        {"::g.Fade(0.0, 10, 1.0)", gone},
    });
    system.reset();
    // Sound passes run on after the System is gone, first with the script objects still alive and
    // then again after they were released.
    rig->Run(3);
    ASSERT_EQ(Exec("::se = null; ::bgm = null; ::g = null;"), "");
    rig->Run(3);
}

} // namespace
