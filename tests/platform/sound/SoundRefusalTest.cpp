// Sound and music files a player refuses, as an author makes them with common tools: each Open
// answers false and says in one line which file and what in it cannot be played. Each suite
// says fewer lines than the program shows in one burst.

#include "SoundRig.h"

#include "platform/sound/SoundPlayer.h"
#include "platform/sound/StreamingSoundPlayer.h"

#include <gtest/gtest.h>

using namespace sound_test;
using kst::tools::Bytes;
using port::sound::MakePcmFormat;
using port::sound::WAVEFORMATEX;

namespace {

// Gives interleaved samples: `frames` counts per channel, so the result holds frames * channels
// values.
std::vector<std::int16_t> Tone(std::uint32_t rate, int channels, std::uint32_t frames) {
    return ToneSegments(rate, channels, {frames}, {440.0});
}

// Ogg tells logical streams apart by serial number, so files that are to be multiplexed or chained
// together are made with different serials.
Bytes OggOf(std::uint32_t rate, int channels, std::uint32_t frames,
            std::uint32_t serial = 0x4b5354) {
    return kst::tools::WriteOggVorbis(Tone(rate, channels, frames), channels, rate, 0.4f, serial);
}

// Works on its own copy, so one encoded file can be cut at several places. A size above the
// current one would add zero bytes; the callers pass smaller ones.
Bytes Cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// Two Ogg files laid end to end form a chained Ogg, with each file as one link.
Bytes Concatenated(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The two pointers own nothing. Text built at run time must stay in a named string until
// ExpectRefused has returned.
struct Refused {
    const char* name;
    Bytes file;
    const char* why; // the line says "kst: PATH: " and this
};

// Opens each file by name with `open`; each must answer false and say its one line.
template <class Open> void ExpectRefused(const std::vector<Refused>& cases, Open open) {
    TempDir dir;
    Rig rig;
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Write(c.name, c.file);
        // Capture covers just the open call, and the helpers destroy their player before they
        // return, so whatever the player prints in its whole life is part of the compared text.
        testing::internal::CaptureStderr();
        const bool opened = open(rig, path);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(opened);
        // Equality, not a search: a second line, or a missing one, fails the case as well.
        EXPECT_EQ(err, "kst: " + path + ": " + c.why + "\n");
    }
}

bool OpenMusic(Rig& rig, const std::string& path) {
    VL4::StreamingSoundPlayer player;
    return player.Open(rig.sound, path, true);
}

bool OpenSound(Rig& rig, const std::string& path) {
    VL4::SoundPlayer player;
    return player.Open(rig.sound, path, nullptr);
}

// The 400 bytes of silence are the same for every format, so a refusal comes from the header or
// from a later cut, not from the samples.
Bytes Wave(const WAVEFORMATEX& format, const kst::tools::RiffWaveOptions& options = {}) {
    return kst::tools::WriteRiffWave(format, Bytes(400, 0), options);
}

} // namespace

TEST(MusicRefusal, MusicThatCannotPlayFromItsStartIsRefusedWithWhy) {
    const Bytes ogg = OggOf(44100, 2, 44100);
    const std::size_t headers = kst::tools::OggHeaderBytes(ogg);
    // The cases below rest on these two facts: the header length was found, and 200 bytes past the
    // headers still lies inside the file. Otherwise Cut would lengthen the file instead of
    // shortening it.
    ASSERT_GT(headers, 0u);
    ASSERT_LT(headers + 200, ogg.size());
    const char* cutShort = "is cut short before its first page of sound";
    // The first two cases stop right after the headers and 200 bytes into what follows them, and
    // both must give the same reason. The multiplexed pair uses serial 77 for its second stream to
    // keep it distinct from the first.
    ExpectRefused(
        {
            {"headers.ogg", Cut(ogg, headers), cutShort},
            {"half-a-page.ogg", Cut(ogg, headers + 200), cutShort},
            {"two-streams.ogg", kst::tools::MultiplexOgg(ogg, OggOf(22050, 1, 22050, 77)),
             "holds more than one logical stream at once (a multiplexed Ogg), which cannot be "
             "played"},
            {"surround.ogg", OggOf(44100, 6, 4410),
             "has 6 channels: only mono and stereo Ogg Vorbis can be played"},
            {"words.ogg", Bytes(300, 'w'), "is not music that can be played (an Ogg Vorbis file)"},
        },
        OpenMusic);
}

TEST(WaveRefusal, EveryRefusedWaveSaysWhy) {
    kst::tools::RiffWaveOptions listBeforeData;
    listBeforeData.listChunkBeforeData = true;
    kst::tools::RiffWaveOptions extensibleChunk;
    // The extensible format is 18 bytes of WAVEFORMATEX plus 22 more, which makes 40. cbSize below
    // is set to the same 22, so the header agrees with itself and the format tag is what gets
    // refused.
    extensibleChunk.formatChunkBytes = 40;
    WAVEFORMATEX extensible = MakePcmFormat(44100, 2);
    extensible.wFormatTag = 0xFFFE;
    extensible.cbSize = 22;
    // From here on each format breaks a single field of a playable one, so the reason given has to
    // name that field.
    WAVEFORMATEX noChannels = MakePcmFormat(44100, 2);
    noChannels.nChannels = 0;
    WAVEFORMATEX noBits = MakePcmFormat(44100, 2);
    noBits.wBitsPerSample = 0;
    WAVEFORMATEX noRate = MakePcmFormat(44100, 2);
    noRate.nSamplesPerSec = 0;
    const std::string plays = " (only PCM, format tag 1, of 8 or 16 bits, 1 or 2 channels and "
                              "100 to 200000 Hz can be played)";
    // These strings are named locals because the table below keeps only their c_str() pointers; a
    // temporary would be gone before the comparison.
    const std::string tagged = "is a wave that cannot be played: its format tag is 0xFFFE (the "
                               "extensible format)" +
                               plays;
    const std::string noChannelsWhy = "is a wave that cannot be played: it has 0 channels" + plays;
    const std::string noBitsWhy = "is a wave that cannot be played: it has 0 bits a sample" + plays;
    const std::string noRateWhy = "is a wave that cannot be played: its rate is 0 Hz" + plays;
    // For cut.wav the header takes 44 bytes, so a file cut to 200 has 200 - 44 = 156 bytes of
    // samples left out of the 400 announced. The six-channel Ogg is here too because the sound
    // player also reads Ogg Vorbis, and it must give the same reason as the music player.
    ExpectRefused(
        {
            {"list.wav", Wave(MakePcmFormat(44100, 2), listBeforeData),
             "has a \"LIST\" chunk between \"fmt \" and \"data\": a wave is played only with its "
             "samples right after its format"},
            {"extensible.wav", Wave(extensible, extensibleChunk), tagged.c_str()},
            {"no-channels.wav", Wave(noChannels), noChannelsWhy.c_str()},
            {"no-bits.wav", Wave(noBits), noBitsWhy.c_str()},
            {"no-rate.wav", Wave(noRate), noRateWhy.c_str()},
            {"cut.wav", Cut(Wave(MakePcmFormat(44100, 2)), 200),
             "is cut short: its samples are said to take 400 bytes, and 156 are there"},
            {"surround.ogg", OggOf(44100, 6, 4410),
             "has 6 channels: only mono and stereo Ogg Vorbis can be played"},
            {"words.wav", Bytes(300, 'w'),
             "is not a sound that can be played (a RIFF wave or Ogg Vorbis file)"},
        },
        OpenSound);
}

TEST(SoundOpenRefusal, AMissingFileIsSaidWithTheSystemsReason) {
    TempDir dir;
    Rig rig;
    // The folder is new and nothing is written to it, so the open fails with the system's own
    // error for a missing file.
    const std::string path = (dir.path / "nothere.wav").string();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(OpenSound(rig, path));
    EXPECT_FALSE(OpenMusic(rig, path));
    // Both opens share one capture, so the order of the lines is fixed too: first the sound, then
    // the music.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kst: " + path + ": the sound cannot be opened (No such file or directory)\nkst: " +
                  path + ": the music cannot be opened (No such file or directory)\n");
}

// Links one after another: those that keep the first link's rate and channels play on, each in
// turn; where a link changes them, the music stops, and opening it says so.
TEST(ChainedOgg, EveryLinkOfOneFormatPlaysAndAChangeIsSaid) {
    TempDir dir;
    const Bytes first = OggOf(22050, 1, 6000, 1), second = OggOf(22050, 1, 7000, 2);
    const std::string same = dir.Write("same.ogg", Concatenated(first, second));
    const std::vector<std::int16_t> whole = DecodeAll(same);
    // The links are mono, so samples and frames count the same: 6000 + 7000 = 13000.
    ASSERT_EQ(whole.size(), 13000u);
    {
        Rig rig(22050);
        testing::internal::CaptureStderr();
        VL4::SoundPlayer sound;
        ASSERT_TRUE(sound.Open(rig.sound, same, nullptr));
        VL4::StreamingSoundPlayer music;
        ASSERT_TRUE(music.Open(rig.sound, same, false));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // The sound player holds the whole chain decoded, at two bytes a mono sample.
        EXPECT_EQ(sound.GetHolder()->Get()->GetSize(), 2u * 13000);
        music.Play();
        // Forty passes of 705 frames make 28200, enough to go past the end of both links.
        const auto out = rig.Run(40);
        for (std::size_t i = 0; i < whole.size(); ++i)
            ASSERT_EQ(out[2 * i], whole[i]) << "frame " << i;
    }

    const std::string changing =
        dir.Write("changing.ogg", Concatenated(first, OggOf(44100, 2, 7000, 2)));
    Rig rig(22050);
    testing::internal::CaptureStderr();
    VL4::SoundPlayer sound;
    EXPECT_TRUE(sound.Open(rig.sound, changing, nullptr));
    VL4::StreamingSoundPlayer music;
    EXPECT_TRUE(music.Open(rig.sound, changing, false));
    const std::string line = "kst: " + changing +
                             ": plays only as far as the end of link 1 of 2: link 2 is 44100 Hz "
                             "stereo, where the sound began 22050 Hz mono\n";
    // The sound player and the music player each say the line once, and both opens still succeed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line);
    // Only link 1 is in the buffer: 6000 mono frames of two bytes.
    EXPECT_EQ(sound.GetHolder()->Get()->GetSize(), 2u * 6000);
}
