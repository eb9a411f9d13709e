/*
 * Checks which sound files load and that their samples arrive intact. Files are built in memory by
 * the kst::tools writers, some damaged on purpose, then read by WaveData::Load from a memory
 * stream or by the device's LoadBuffer from a temporary file. The device tests also play the
 * buffer and compare the rendered output sample by sample; each rig runs at the rate of its files,
 * so no resampling alters the values.
 */
#include "SoundRig.h"

#include "platform/sound/WaveData.h"

#include <gtest/gtest.h>

using namespace sound_test;
using kst::tools::Bytes;
using port::sound::MakePcmFormat;
using port::sound::WAVEFORMATEX;

namespace {

// Values wrap modulo 256. As 7 is odd, 256 consecutive bytes all differ, so data read from a
// shifted offset shows up: the run starts 3, 10, 17 and goes from 255 at index 36 to 6 at index
// 37.
Bytes SampleBytes(std::size_t count) {
    Bytes b(count);
    for (std::size_t i = 0; i < count; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return b;
}

bool LoadFrom(const Bytes& file, VL4::WaveData& wave) {
    VL4::MemorySoundStream stream(file);
    return wave.Load(stream);
}

bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
    return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels &&
           a.nSamplesPerSec == b.nSamplesPerSec && a.nAvgBytesPerSec == b.nAvgBytesPerSec &&
           a.nBlockAlign == b.nBlockAlign && a.wBitsPerSample == b.wBitsPerSample &&
           a.cbSize == b.cbSize;
}

} // namespace

TEST(WaveData, ReadsPackedAndRiffForms) {
    const WAVEFORMATEX format = MakePcmFormat(22050, 1);
    const Bytes samples = SampleBytes(1000);
    struct Case {
        const char* what;
        Bytes file;
    };
    // A 16-byte fmt chunk ends before cbSize, an 18-byte one includes it and a 40-byte one goes on
    // beyond it; SameFormat still expects identical fields from each.
    kst::tools::RiffWaveOptions fmt18, fmt40;
    fmt18.formatChunkBytes = 18;
    fmt40.formatChunkBytes = 40;
    const Case cases[] = {
        {"packed", kst::tools::WritePackedWave(format, samples)},
        {"riff fmt 16", kst::tools::WriteRiffWave(format, samples)},
        {"riff fmt 18", kst::tools::WriteRiffWave(format, samples, fmt18)},
        {"riff fmt 40", kst::tools::WriteRiffWave(format, samples, fmt40)},
    };
    for (const Case& c : cases) {
        VL4::WaveData wave;
        ASSERT_TRUE(LoadFrom(c.file, wave)) << c.what;
        EXPECT_TRUE(SameFormat(wave.format, format)) << c.what;
        EXPECT_EQ(wave.data, samples) << c.what;
    }
}

TEST(WaveData, RefusesWhatItCannotRead) {
    const WAVEFORMATEX format = MakePcmFormat(22050, 2);
    const Bytes samples = SampleBytes(400);
    kst::tools::RiffWaveOptions listFirst;
    listFirst.listChunkBeforeData = true;

    Bytes riffTooShort = kst::tools::WriteRiffWave(format, samples);
    riffTooShort.resize(riffTooShort.size() - 1); // claims one byte more than it has
    Bytes packedTooShort = kst::tools::WritePackedWave(format, samples);
    packedTooShort.resize(packedTooShort.size() - 1);
    Bytes hugeFormatChunk = kst::tools::WriteRiffWave(format, samples);
    // The size field follows 12 bytes of RIFF header and the 4-byte chunk name. In little-endian
    // order the four bytes make 0x7FFFFFFF, the largest signed 32-bit value.
    hugeFormatChunk[16] = 0xFF; // "fmt " size beyond the file
    hugeFormatChunk[17] = 0xFF;
    hugeFormatChunk[18] = 0xFF;
    hugeFormatChunk[19] = 0x7F;

    struct Case {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {
        {"chunk before data", kst::tools::WriteRiffWave(format, samples, listFirst)},
        {"empty riff data", kst::tools::WriteRiffWave(format, {})},
        {"riff data cut short", riffTooShort},
        {"packed data cut short", packedTooShort},
        {"format chunk past the end", hugeFormatChunk},
        {"header only", Bytes{'R', 'I', 'F', 'F'}},
        {"empty", Bytes{}},
        {"other bytes", SampleBytes(64)},
    };
    for (const Case& c : cases) {
        VL4::WaveData wave;
        EXPECT_FALSE(LoadFrom(c.file, wave)) << c.what;
    }
}

TEST(WaveData, DeviceLoadsWavesIntoStaticBuffers) {
    TempDir dir;
    Rig rig(22050);
    struct Case {
        const char* what;
        WAVEFORMATEX format;
        bool packed;
    };
    const Case cases[] = {
        {"packed 16-bit mono", MakePcmFormat(22050, 1), true},
        {"riff 16-bit stereo", MakePcmFormat(22050, 2), false},
        {"riff 8-bit mono", MakePcmFormat(22050, 1, 8), false},
    };
    for (const Case& c : cases) {
        Bytes samples = SampleBytes(800);
        // One name without an extension serves packed and RIFF files alike, so the content has to
        // decide the form. The file is rewritten for each case; a buffer kept from the case before
        // would render the wrong frames.
        const std::string path =
            dir.Write("wave", c.packed ? kst::tools::WritePackedWave(c.format, samples)
                                       : kst::tools::WriteRiffWave(c.format, samples));
        VL4::BufferHolder holder = rig.sound->LoadBuffer(path, nullptr);
        ASSERT_TRUE(holder->Get()) << c.what;
        EXPECT_EQ(holder->Get()->GetSize(), 800u) << c.what;
        holder->Get()->Play(0, 0, 0);
        const std::uint32_t frames = 800 / c.format.nBlockAlign;
        auto out = rig.Render(frames);
        for (std::uint32_t f = 0; f < frames; ++f) {
            std::int16_t expected;
            if (c.format.wBitsPerSample == 8) {
                // 8-bit wave samples are unsigned with silence at 128: the first byte, 3, stands
                // for -125 / 128.
                expected = ToPcm((samples[f] - 128) / 128.0f);
            } else {
                const std::size_t at = f * c.format.nBlockAlign;
                // Low byte first: 3 and 10 give 3 + 2560 = 2563. The cast turns sums from 32768 up
                // into negative samples.
                expected = static_cast<std::int16_t>(samples[at] | (samples[at + 1] << 8));
            }
            // Output is interleaved stereo, and the left channel is the one compared.
            ASSERT_EQ(out[2 * f], expected) << c.what << " frame " << f;
        }
    }
    kst::tools::RiffWaveOptions listFirst;
    listFirst.listChunkBeforeData = true;
    const std::string rejected =
        dir.Write("list.wav",
                  kst::tools::WriteRiffWave(MakePcmFormat(22050, 1), SampleBytes(100), listFirst));
    // A failed load still returns a holder that can be dereferenced; what is missing is the buffer
    // inside it.
    EXPECT_FALSE(rig.sound->LoadBuffer(rejected, nullptr)->Get());
    EXPECT_EQ(rig.sound->LoadBuffer(rejected, nullptr), VL4::EmptyBufferHolder());
    EXPECT_FALSE(rig.sound->LoadBuffer((dir.path / "missing.wav").string(), nullptr)->Get());
}

TEST(WaveData, OggDecodesWholeIntoAStaticBuffer) {
    TempDir dir;
    Rig rig(44100);
    const auto signal = ToneSegments(44100, 2, {22050, 22050, 22050}, {440, 880, 1760});
    const std::string path = dir.Write("effect.ogg", kst::tools::WriteOggVorbis(signal, 2, 44100));
    // Vorbis is lossy, so playback is compared with a separate decode of the file; the source
    // signal only gives the expected length.
    const auto reference = DecodeAll(path);
    ASSERT_EQ(reference.size(), signal.size());

    VL4::BufferHolder holder = rig.sound->LoadBuffer(path, nullptr);
    ASSERT_TRUE(holder->Get());
    EXPECT_EQ(holder->Get()->GetSize(), 264600u); // 1.5 s of 16-bit stereo at 44100 Hz
    holder->Get()->Play(0, 0, 0);
    // The 100 frames beyond the effect's 66150 must be silent, as it is played without looping.
    auto out = rig.Render(66150 + 100);
    for (std::size_t i = 0; i < reference.size(); ++i)
        ASSERT_EQ(out[i], reference[i]) << i;
    for (std::size_t i = reference.size(); i < out.size(); ++i)
        ASSERT_EQ(out[i], 0) << i;
}
