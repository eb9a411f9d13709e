/*
 * Checks that sound effects and music are read out of a signed package, with the samples that come
 * out of the mixer as the proof. The fixture packs one wave, one Ogg Vorbis file and its loop
 * file, signs them, mounts the result and makes it the current set. Effects are given the set as
 * an argument, while the music player gets only a name and finds the file through the current set,
 * so that set has to be in place before a player opens and is cleared after each test. One test
 * then alters the packed music on disk and expects it to be refused.
 */
#include "SoundRig.h"

#include "platform/files/PackageKey.h"
#include "platform/files/PackageSet.h"
#include "platform/sound/StreamingSoundPlayer.h"
#include "tests/support/PackageFixture.h"
#include "tools/lib/PackageWriter.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace sound_test;

namespace {

class PackagedSound : public ::testing::Test {
protected:
    void SetUp() override {
        wave = kst::tools::Bytes(1200);
        for (std::size_t i = 0; i < wave.size(); ++i)
            wave[i] = static_cast<std::uint8_t>(i * 13);
        // Four tones of 4000 frames each, 16000 frames in all, so a sample from the wrong place in
        // the music differs from the one expected there.
        signal = ToneSegments(22050, 2, {4000, 4000, 4000, 4000}, {300, 700, 1100, 1700});
        ogg = kst::tools::WriteOggVorbis(signal, 2, 22050);
        // Vorbis is lossy, so played music is compared with this direct decode and not with
        // `signal`.
        reference = DecodeAll(dir.Write("reference.ogg", ogg));

        Tools::PackageWriter writer;
        ASSERT_TRUE(writer.AddFile(
            "data/se/hit.wav",
            kst::tools::WritePackedWave(port::sound::MakePcmFormat(22050, 1), wave)));
        ASSERT_TRUE(writer.AddFile("data/bgm/title.ogg", ogg));
        ASSERT_TRUE(writer.AddFile("data/bgm/title.sfl", kst::tools::WriteLoopFile(3000, 6000)));
        archive = (dir.path / "sound.pak").string();
        std::string error;
        ASSERT_TRUE(writer.Write(archive, TestSupport::TestPackageKey(), &error)) << error;
        ASSERT_TRUE(set.Mount(archive, TestSupport::TestPackageKey().GetPublicKey()));
        // StreamingSoundPlayer::Open is handed no set in these tests, so the packaged music can be
        // found only through the current one.
        set.SetCurrent();
    }
    void TearDown() override { VL4::PackageSet::ClearCurrent(); }

    TempDir dir;
    VL4::PackageSet set;
    kst::tools::Bytes wave;
    std::vector<std::int16_t> signal;
    std::vector<std::int16_t> reference;
    kst::tools::Bytes ogg;
    std::string archive;
};

} // namespace

TEST_F(PackagedSound, EffectsLoadFromTheSetOnly) {
    Rig rig(22050);
    // The entry was added with forward slashes, so this also checks that a name with backslashes
    // reaches it.
    VL4::BufferHolder holder = rig.sound->LoadBuffer("data\\se\\hit.wav", &set);
    ASSERT_TRUE(holder->Get());
    holder->Get()->Play(0, 0, 0);
    auto out = rig.Render(600);
    // The 1200 bytes are 600 mono samples of 16 bits, low byte first. The rig mixes in stereo at
    // the same rate, so frame f has its left sample at 2 * f and no resampling changes the values.
    for (std::size_t f = 0; f < 600; ++f)
        ASSERT_EQ(out[2 * f], static_cast<std::int16_t>(wave[2 * f] | (wave[2 * f + 1] << 8))) << f;

    // With a set the disk is not consulted; without one a plain file is read.
    const std::string disk = dir.Write(
        "disk.wav", kst::tools::WriteRiffWave(port::sound::MakePcmFormat(22050, 1), wave));
    EXPECT_FALSE(rig.sound->LoadBuffer(disk, &set)->Get());
    EXPECT_TRUE(rig.sound->LoadBuffer(disk, nullptr)->Get());
}

TEST_F(PackagedSound, MusicAndItsLoopFileComeFromTheMountedSet) {
    Rig rig(22050);
    VL4::StreamingSoundPlayer player;
    ASSERT_TRUE(player.Open(rig.sound, "data/bgm/title.ogg", true));
    player.Play();
    auto out = rig.Run(30);
    // The loop file gives a start of 3000 and a length of 6000 frames, so the loop ends at frame
    // 9000. The factor 2 turns frames into interleaved stereo samples.
    const std::size_t end = 2 * 9000, start = 2 * 3000;
    for (std::size_t i = 0; i < end; ++i)
        ASSERT_EQ(out[i], reference[i]) << i;
    // Thirty passes of 705 frames give 42300 samples, which holds two whole turns of 12000 after
    // the first 18000.
    for (std::size_t i = end; i + (end - start) <= out.size(); i += end - start)
        for (std::size_t j = 0; j < end - start; ++j)
            ASSERT_EQ(out[i + j], reference[start + j]) << i + j;

    // Music that lies only on disk is not found while a set is mounted.
    const std::string disk = dir.Write("disk.ogg", kst::tools::WriteOggVorbis(signal, 2, 22050));
    VL4::StreamingSoundPlayer other;
    EXPECT_FALSE(other.Open(rig.sound, disk, false));
}

// Music whose bytes were changed in place after the package was signed, late in the file where
// a player would meet them only after playing for a while: it is refused before a sample of it
// plays, every time it is asked for, and said once.
TEST_F(PackagedSound, MusicChangedAfterSigningIsRefusedBeforeAnyOfItPlays) {
    const std::string keyFile = (dir.path / "kst.pub").string();
    ASSERT_TRUE(TestSupport::TestPackageKey().SavePublic(keyFile));
    kst::tools::Bytes late = ogg;
    // One flipped bit leaves the length as it was, so only a check of the content can tell the two
    // files apart.
    late[late.size() - 100] ^= 0x20;
    std::string error;
    ASSERT_TRUE(
        TestSupport::ChangePackagedFile(archive, keyFile, "data/bgm/title.ogg", late, &error))
        << error;

    Rig rig(22050);
    testing::internal::CaptureStderr();
    VL4::StreamingSoundPlayer player, again;
    EXPECT_FALSE(player.Open(rig.sound, "data/bgm/title.ogg", true));
    EXPECT_FALSE(again.Open(rig.sound, "data/bgm/title.ogg", false));
    player.Play();
    again.Play();
    const auto out = rig.Run(10);
    // The comparison is exact, so two refused opens must together give this one line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kst: data/bgm/title.ogg: is refused: its bytes do not match the content hash that "
              "the signed index of " +
                  archive + " holds for it (damaged, or changed after the package was signed)\n");
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int16_t v) { return v == 0; }));

    // The effect beside it was not touched.
    VL4::BufferHolder holder = rig.sound->LoadBuffer("data/se/hit.wav", &set);
    EXPECT_TRUE(holder->Get());
}
