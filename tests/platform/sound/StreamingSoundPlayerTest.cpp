/*
 * Checks the streaming player sample by sample against a direct decode of the same file. Each test
 * encodes tones to Ogg Vorbis in a scratch folder, opens them with or without a loop file held in
 * memory, and renders on a rig whose rate equals that of the music, so no resampling blurs the
 * comparison. Refilling the stream and moving fades along both depend on the rig's update passes:
 * Run makes one after each 32 ms of output, while the fade test moves the clock and calls Update
 * itself. The last test covers naming and reading loop files without any player.
 */
#include "SoundRig.h"

#include "platform/sound/LoopFile.h"
#include "platform/sound/StreamingSoundPlayer.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace sound_test;
using VL4::StreamingSoundPlayer;

namespace {

// The samples are interleaved in the file's own channel count, so a mono file has one value a
// frame while the rig's output has two.
struct Music {
    std::string path;
    std::vector<std::int16_t> reference; // the whole file, decoded
};

// The reference is decoded from the written file because Vorbis does not give back the exact tones
// that went in.
Music MakeMusic(const TempDir& dir, const std::string& name, std::uint32_t rate, int channels,
                const std::vector<std::uint32_t>& segments, const std::vector<double>& tones) {
    Music m;
    m.path = dir.Write(name, kst::tools::WriteOggVorbis(
                                 ToneSegments(rate, channels, segments, tones), channels, rate));
    m.reference = DecodeAll(m.path);
    return m;
}

std::unique_ptr<VL4::SoundStream> FileStream(const std::string& path) {
    return VL4::OpenSoundStream(path, nullptr);
}

// Both numbers are in frames and the second is a length, not an end.
std::unique_ptr<VL4::SoundStream> LoopStream(std::uint32_t start, std::uint32_t length) {
    return std::make_unique<VL4::MemorySoundStream>(kst::tools::WriteLoopFile(start, length));
}

// The largest difference between `out` from `at` on and `expected`.
int MaxDifference(const std::vector<std::int16_t>& out, std::size_t at,
                  const std::vector<std::int16_t>& expected) {
    // Reads through at(), so output that is too short throws instead of being read past its end.
    int worst = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        worst = std::max(worst, std::abs(out.at(at + i) - expected[i]));
    return worst;
}

// Takes samples from `from` up to but not including `to`. Callers with stereo data double their
// frame numbers first.
std::vector<std::int16_t> Slice(const std::vector<std::int16_t>& v, std::size_t from,
                                std::size_t to) {
    return {v.begin() + static_cast<std::ptrdiff_t>(from),
            v.begin() + static_cast<std::ptrdiff_t>(to)};
}

} // namespace

TEST(StreamingSoundPlayer, NonLoopingMusicPlaysTheWholeFileThenStops) {
    TempDir dir;
    // Ends part way into a block; ends exactly on a block; shorter than one block.
    const std::vector<std::uint32_t> lengths = {57000, 8192 * 7, 1000};
    for (std::uint32_t frames : lengths) {
        Rig rig;
        const Music music =
            MakeMusic(dir, "m.ogg", 44100, 2, {frames / 2, frames - frames / 2}, {523.25, 1046.5});
        // Makes sure the encoder kept the exact length; the checks for the end of the music below
        // depend on it.
        ASSERT_EQ(music.reference.size(), 2u * frames);
        StreamingSoundPlayer player;
        ASSERT_TRUE(player.Open(rig.sound, FileStream(music.path), nullptr, false));
        player.Play();
        // One pass at 44100 Hz is 44100 * 32 / 1000 = 1411 frames. For 57000 frames that gives 40
        // passes, and the 20 extra ones leave time for the silence after the end and for the
        // player to stop.
        const int passes = static_cast<int>(frames / 1411) + 20;
        auto out = rig.Run(passes);
        for (std::size_t i = 0; i < music.reference.size(); ++i)
            ASSERT_EQ(out[i], music.reference[i]) << frames << " frames, sample " << i;
        // The buffer must not repeat old data once the file has run out: everything after the last
        // sample is zero.
        for (std::size_t i = music.reference.size(); i < out.size(); ++i)
            ASSERT_EQ(out[i], 0) << frames << " frames, sample " << i;
        // Starts at 1 so that the 0 expected below has to come from GetStatus.
        std::uint32_t status = 1;
        player.GetHolder()->Get()->GetStatus(&status);
        EXPECT_EQ(status, 0u) << frames;
        // Once the music has ended the player has taken its slot off the device.
        EXPECT_TRUE(rig.sound->GetUpdateSignal().empty()) << frames;
    }
}

TEST(StreamingSoundPlayer, LoopRegionJumpsExactlyAtItsEnds) {
    TempDir dir;
    // Six segments of 4000 frames, each its own tone, so any misplaced sample shows.
    const Music music = MakeMusic(dir, "loop.ogg", 22050, 2, {4000, 4000, 4000, 4000, 4000, 4000},
                                  {300, 500, 700, 1100, 1300, 1700});
    struct Case {
        std::uint32_t start, length;
    };
    // The first region runs from 5000 to 14000, so both ends fall inside a tone and not on a
    // border between two. The second starts at 0, where there is no separate intro before the
    // loop.
    for (const Case c : {Case{5000, 9000}, Case{0, 7000}}) {
        Rig rig(22050);
        StreamingSoundPlayer player;
        ASSERT_TRUE(
            player.Open(rig.sound, FileStream(music.path), LoopStream(c.start, c.length), true));
        player.Play();
        auto out = rig.Run(80); // 2.5 s
        // Start plus length is the end in frames, and the factor 2 makes it stereo samples: 2 *
        // 14000 = 28000 in the first case.
        const std::size_t end = 2u * (c.start + c.length);
        const auto intro = Slice(music.reference, 0, end);
        const auto region = Slice(music.reference, 2u * c.start, end);
        EXPECT_EQ(MaxDifference(out, 0, intro), 0) << c.start;
        // The first turn of the loop must follow the intro with no gap and no overlap, and each
        // later one must start where the last ended, so an error of a single frame shows in the
        // comparison.
        std::size_t at = intro.size();
        int loops = 0;
        for (; at + region.size() <= out.size(); at += region.size(), ++loops)
            ASSERT_EQ(MaxDifference(out, at, region), 0) << c.start << " loop " << loops;
        // Eighty passes of 705 frames are 56400. After 14000 frames of intro that leaves room for
        // four whole turns of 9000, and after 7000 for seven of 7000. The check keeps the loop
        // above from passing without comparing enough.
        EXPECT_GE(loops, 3);
    }
}

TEST(StreamingSoundPlayer, LoopingWithoutALoopFileRepeatsTheWholeFile) {
    TempDir dir;
    const Music music = MakeMusic(dir, "all.ogg", 22050, 1, {3000, 3000, 3000}, {400, 800, 1600});
    Rig rig(22050);
    StreamingSoundPlayer player;
    ASSERT_TRUE(player.Open(rig.sound, FileStream(music.path), nullptr, true));
    player.Play();
    auto out = rig.Run(50);
    std::vector<std::int16_t> left;
    // The file is mono and the output stereo, so every second value, the left channel, is set
    // against the reference.
    for (std::size_t i = 0; i < out.size(); i += 2)
        left.push_back(out[i]);
    // Fifty passes give 35250 frames, which holds three whole turns of the 9000-frame file.
    for (std::size_t at = 0; at + music.reference.size() <= left.size();
         at += music.reference.size())
        ASSERT_EQ(MaxDifference(left, at, music.reference), 0) << at;
}

// A loop region that starts or ends past the end of the music is never reached at its end:
// at the end of the data the music goes on from its start, and never falls silent.
TEST(StreamingSoundPlayer, ALoopRegionPastTheEndRepeatsTheWholeFile) {
    TempDir dir;
    const Music music = MakeMusic(dir, "short.ogg", 22050, 1, {3000, 3000, 3000}, {400, 800, 1600});
    struct Case {
        std::uint32_t start, length;
        const char* what;
    };
    // The music is 9000 frames long. The first region lies wholly behind that; the second starts
    // inside, at 6000, but ends at 14000. In neither case may the player go back to the region's
    // start: the repeat begins at frame 0.
    for (const Case c : {Case{12000, 5000, "start and end past the end"},
                         Case{6000, 8000, "end past the end"}}) {
        Rig rig(22050);
        StreamingSoundPlayer player;
        ASSERT_TRUE(
            player.Open(rig.sound, FileStream(music.path), LoopStream(c.start, c.length), true));
        player.Play();
        auto out = rig.Run(50); // 1.6 s: the file plays nearly four times
        std::vector<std::int16_t> left;
        for (std::size_t i = 0; i < out.size(); i += 2)
            left.push_back(out[i]);
        int repeats = 0;
        for (std::size_t at = 0; at + music.reference.size() <= left.size();
             at += music.reference.size(), ++repeats)
            ASSERT_EQ(MaxDifference(left, at, music.reference), 0) << c.what << " " << repeats;
        // Without this count, output too short for a whole turn would pass unnoticed.
        EXPECT_GE(repeats, 3) << c.what;
    }
}

TEST(StreamingSoundPlayer, SetPosFoldsIntoTheLoopRegion) {
    TempDir dir;
    // 31 s at 8000 Hz mono: long enough for a loop from 10 s to 30 s.
    const Music music = MakeMusic(dir, "long.ogg", 8000, 1, {248000}, {200});
    struct Case {
        std::uint32_t start, length, ms;
        float expected;
    };
    // A position past the loop's end is folded by the loop's length. With a loop from 10 s to 30
    // s, 45 s is 35 s past the start, and 35 modulo 20 is 15, so it lands at 25 s. Positions of 5
    // s, before the loop, and 15 s, inside it, stay as they are. With a loop from 0 to 10 s, 25 s
    // becomes 5 s.
    const Case cases[] = {
        {80000, 160000, 45000, 25.0f},
        {80000, 160000, 5000, 5.0f},
        {80000, 160000, 15000, 15.0f},
        {0, 80000, 25000, 5.0f},
    };
    for (const Case& c : cases) {
        Rig rig(8000);
        StreamingSoundPlayer player;
        ASSERT_TRUE(
            player.Open(rig.sound, FileStream(music.path), LoopStream(c.start, c.length), true));
        // Play has not been called, so the position read back comes from the seek alone.
        player.SetPos(c.ms);
        EXPECT_NEAR(player.GetPos(), c.expected, 0.01) << c.ms;
        rig.Run(1); // the position holds while the buffer is stopped
        EXPECT_NEAR(player.GetPos(), c.expected, 0.01) << c.ms;
    }
}

TEST(StreamingSoundPlayer, GetPosTracksThePlayCursor) {
    TempDir dir;
    const Music music = MakeMusic(dir, "pos.ogg", 44100, 2, {44100 * 3}, {330});
    Rig rig(44100);
    StreamingSoundPlayer player;
    ASSERT_TRUE(player.Open(rig.sound, FileStream(music.path), nullptr, false));
    EXPECT_NEAR(player.GetPos(), 0.0f, 1e-3);
    player.Play();
    rig.Run(40); // 1.28 s
    // Forty passes of 1411 frames are 56440 frames, or 1.2798 s, which is within the tolerance
    // around 1.28.
    EXPECT_NEAR(player.GetPos(), 1.28f, 0.002);
}

TEST(StreamingSoundPlayer, ASecondOpenStartsOver) {
    TempDir dir;
    const Music first = MakeMusic(dir, "a.ogg", 22050, 2, {20000}, {600});
    const Music second = MakeMusic(dir, "b.ogg", 22050, 2, {3000, 3000}, {250, 900});
    Rig rig(22050);
    StreamingSoundPlayer player;
    // This piece loops from 5000 to 14000. Kept by mistake, that region would lie mostly past the
    // end of the second piece, which is only 6000 frames long.
    ASSERT_TRUE(player.Open(rig.sound, FileStream(first.path), LoopStream(5000, 9000), true));
    player.Play();
    rig.Run(13); // the ring has gone round part way

    // The new piece loops over the whole of itself: neither the old ring position nor the old
    // loop region may carry over.
    ASSERT_TRUE(player.Open(rig.sound, FileStream(second.path), nullptr, true));
    player.Play();
    // 28200 frames hold four whole turns of the 6000-frame piece, enough to show a wrong start as
    // well as a wrong loop.
    auto out = rig.Run(40);
    for (std::size_t at = 0; at + second.reference.size() <= out.size();
         at += second.reference.size())
        ASSERT_EQ(MaxDifference(out, at, second.reference), 0) << at;
}

TEST(StreamingSoundPlayer, FadesMoveTheVolumeOnTheDeviceClock) {
    TempDir dir;
    const Music music = MakeMusic(dir, "fade.ogg", 22050, 1, {22050 * 4}, {440});
    Rig rig(22050);
    StreamingSoundPlayer player;
    ASSERT_TRUE(player.Open(rig.sound, FileStream(music.path), nullptr, true));
    // This pointer is kept for the whole test, which opens the player only once; the two helpers
    // below read the buffer through it.
    port::sound::SoundBuffer* buffer = player.GetHolder()->Get();
    player.Play();
    // The value is in hundredths of a decibel, as DirectSound counts it: 0 is full volume and
    // -10000 is silence.
    auto attenuation = [&] {
        std::int32_t mB;
        buffer->GetVolume(&mB);
        return mB;
    };
    auto playing = [&] {
        std::uint32_t status;
        buffer->GetStatus(&status);
        return (status & port::sound::DSBSTATUS_PLAYING) != 0;
    };

    // A fade over no time takes effect inside the call, with no update pass. Unlike FadeOut it
    // leaves the buffer playing at silence.
    player.Fade(0.0f, 0, 1.0f); // at once, and the music goes on
    EXPECT_EQ(player.GetVolume(), 0.0f);
    EXPECT_EQ(attenuation(), -10000);
    EXPECT_TRUE(playing());

    player.SetVolume(1.0f);
    player.Fade(0.0f, 1000, 1.0f);
    // Only the clock moves and nothing is rendered, so the fade is at exactly half of its 1000 ms
    // when the update pass looks at it.
    rig.now += std::chrono::milliseconds(500);
    rig.sound->Update();
    EXPECT_NEAR(player.GetVolume(), 0.5f, 1e-6);
    // Half volume comes out as ten decibels down, not as half of the -10000 range.
    EXPECT_EQ(attenuation(), -1000);

    int completions = 0;
    player.SetVolume(1.0f);
    player.FadeOut(
        1000, [&] { ++completions; }, 2.0f);
    rig.now += std::chrono::milliseconds(500);
    rig.sound->Update();
    // Half of the time raised to the power 2 is 0.25, so the volume has gone a quarter of the way
    // from 1 to 0 and stands at 0.75.
    EXPECT_NEAR(player.GetVolume(), 0.75f, 1e-6); // curve 2: a quarter of the way at half time
    EXPECT_TRUE(playing());
    rig.now += std::chrono::milliseconds(500);
    rig.sound->Update();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(player.GetVolume(), 0.0f);
    EXPECT_FALSE(playing());
    // A further pass after the end must not run the completion a second time.
    rig.sound->Update();
    EXPECT_EQ(completions, 1);

    // At once: silent already when the completion runs, stopped after it.
    player.SetVolume(1.0f);
    player.Play();
    // With no time to fade over, the completion runs before FadeOut returns: no update pass comes
    // between this call and the count of 2 below. The checks inside it show that the volume is
    // already at silence by then.
    player.FadeOut(
        0,
        [&] {
            ++completions;
            EXPECT_EQ(player.GetVolume(), 0.0f);
            EXPECT_EQ(attenuation(), -10000);
        },
        1.0f);
    EXPECT_EQ(completions, 2);
    EXPECT_EQ(attenuation(), -10000);
    // FadeOut ends by stopping the buffer, which is what sets it apart from Fade.
    EXPECT_FALSE(playing());
}

TEST(StreamingSoundPlayer, LoopFileNamesAndPoints) {
    EXPECT_EQ(VL4::LoopFileName("data/bgm/title.ogg"), "data/bgm/title.sfl");
    // The dot here belongs to a folder name, so nothing is cut off and the new extension is added
    // at the end. Backslashes have to count as separators for this to work.
    EXPECT_EQ(VL4::LoopFileName("data\\bgm.v2\\title"), "data\\bgm.v2\\title.sfl");
    EXPECT_EQ(VL4::LoopFileName("title"), "title.sfl");

    struct Case {
        kst::tools::Bytes file;
        bool loops;
        std::uint32_t start, length;
    };
    // Takes the start from the cue and the length from the labelled data behind it, so a file that
    // has lost either part must give no loop.
    auto cueOnly = kst::tools::WriteLoopFile(441000, 882000);
    cueOnly.resize(cueOnly.size() - 36); // no associated data list
    auto cutShort = kst::tools::WriteLoopFile(441000, 882000);
    cutShort.resize(cutShort.size() - 20); // the labelled length reaches past the end
    // A start of 0 is a valid loop, but a length of 0 is not. The last case is an empty file, for
    // which data() may be null while the size is 0.
    const Case cases[] = {
        {kst::tools::WriteLoopFile(441000, 882000), true, 441000, 882000},
        {kst::tools::WriteLoopFile(0, 5000), true, 0, 5000},
        {kst::tools::WriteLoopFile(100, 0), false, 0, 0},
        {cueOnly, false, 0, 0},
        {cutShort, false, 0, 0},
        {{}, false, 0, 0},
    };
    for (const Case& c : cases) {
        // Neither 7 is an expected result, so a value that ReadLoopPoints failed to write would
        // show. The two are compared only where a loop is found.
        std::uint32_t start = 7, length = 7;
        EXPECT_EQ(VL4::ReadLoopPoints(c.file.data(), c.file.size(), &start, &length), c.loops);
        if (c.loops) {
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(length, c.length);
        }
    }
}
