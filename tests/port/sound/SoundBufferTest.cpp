/*
 * Checks sound buffers and devices against fixed results: which formats and sizes are accepted,
 * how locks split at the wrap, how the cursors move and what reaches the output. Most tests take a
 * null device, fill a buffer through a lock, play it and pull frames with Render, so time advances
 * by the frames asked for and results repeat exactly. The tests on the SDL device can only poll
 * the play cursor, since mixing there runs in the library's own callback. The last test feeds the
 * same data to a buffer and to a plain reference mixer and compares the two bit for bit, block
 * after block, with playback state carried across blocks.
 */
#include "port/sound/SoundDevice.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

using namespace port::sound;

namespace {

// The description points at the caller's format, which has to live until the create call returns.
// The returned pointer is null when creation fails, so a test of a refused format passes `result`
// to get the code.
std::shared_ptr<SoundBuffer> MakeBuffer(SoundDevice& device, const WAVEFORMATEX& format,
                                        std::uint32_t bytes, HRESULT* result = nullptr) {
    DSBUFFERDESC desc;
    desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2;
    desc.dwBufferBytes = bytes;
    desc.lpwfxFormat = &format;
    std::shared_ptr<SoundBuffer> buffer;
    HRESULT hr = device.CreateSoundBuffer(&desc, &buffer);
    if (result) *result = hr;
    return buffer;
}

// Writes 16-bit samples through a lock of the whole buffer.
void Write16(SoundBuffer& buffer, const std::vector<std::int16_t>& samples) {
    void* p1;
    void* p2;
    std::uint32_t n1, n2;
    // Locking from offset 0 cannot wrap, so the whole buffer comes back as the first region and
    // one copy fills it.
    ASSERT_EQ(buffer.Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
    ASSERT_EQ(n1, samples.size() * 2);
    std::memcpy(p1, samples.data(), n1);
    ASSERT_EQ(buffer.Unlock(p1, n1, p2, n2), DS_OK);
}

// With step 97 the values rise 0, 97, 194 up to 29973 at index 309, then wrap to 70. Neighbouring
// samples always differ, so a swapped channel or a shift by one frame shows up, and the limit of
// 30000 keeps them inside 16 bits.
std::vector<std::int16_t> Ramp(std::size_t count, int step) {
    std::vector<std::int16_t> s(count);
    for (std::size_t i = 0; i < count; ++i)
        s[i] = static_cast<std::int16_t>((i * step) % 30000);
    return s;
}

// Undoes the mixer's division by 32768, so a sample played at full volume comes back as the same
// integer. Rounding absorbs small float errors; the input must stay below 1.0, which would give
// 32768 and not fit.
std::int16_t ToPcm(float f) {
    return static_cast<std::int16_t>(std::lrint(f * 32768.0f));
}

} // namespace

// Each refused format starts from a valid one and breaks it in one field, and the rates 99 and
// 200001 sit just outside the accepted ends 100 and 200000. In the rounding check, 4102 bytes hold
// 1025 whole four-byte frames, hence 4100.
TEST(SoundBuffer, CreationChecksFormatAndSize) {
    auto device = CreateNullSoundDevice();
    struct Case {
        const char* what;
        WAVEFORMATEX format;
        std::uint32_t bytes;
        HRESULT expected;
    };
    WAVEFORMATEX adpcm = MakePcmFormat(44100, 2);
    adpcm.wFormatTag = 2;
    WAVEFORMATEX sixChannels = MakePcmFormat(44100, 2);
    sixChannels.nChannels = 6;
    WAVEFORMATEX badAlign = MakePcmFormat(44100, 2);
    badAlign.nBlockAlign = 3;
    const Case cases[] = {
        {"16-bit stereo", MakePcmFormat(44100, 2), 4096, DS_OK},
        {"8-bit mono", MakePcmFormat(8000, 1, 8), 4, DS_OK},
        {"lowest rate", MakePcmFormat(100, 1), 16, DS_OK},
        {"highest rate", MakePcmFormat(200000, 2), 16, DS_OK},
        {"not PCM", adpcm, 4096, DSERR_BADFORMAT},
        {"six channels", sixChannels, 4096, DSERR_BADFORMAT},
        {"24-bit", MakePcmFormat(44100, 2, 24), 4096, DSERR_BADFORMAT},
        {"block alignment", badAlign, 4096, DSERR_BADFORMAT},
        {"rate too low", MakePcmFormat(99, 1), 4096, DSERR_BADFORMAT},
        {"rate too high", MakePcmFormat(200001, 1), 4096, DSERR_BADFORMAT},
        {"too small", MakePcmFormat(44100, 2), 3, DSERR_INVALIDPARAM},
        {"too large", MakePcmFormat(44100, 2), DSBSIZE_MAX + 1, DSERR_INVALIDPARAM},
    };
    for (const Case& c : cases) {
        HRESULT hr;
        auto buffer = MakeBuffer(*device, c.format, c.bytes, &hr);
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, with the row's
        // label in the message.
        EXPECT_EQ(hr, c.expected) << c.what;
        EXPECT_EQ(buffer != nullptr, c.expected == DS_OK) << c.what;
    }
    std::shared_ptr<SoundBuffer> out;
    EXPECT_EQ(device->CreateSoundBuffer(nullptr, &out), DSERR_INVALIDPARAM);
    // A size that is not whole frames is rounded down.
    EXPECT_EQ(MakeBuffer(*device, MakePcmFormat(44100, 2), 4102)->GetSize(), 4100u);
}

TEST(SoundBuffer, LockReturnsTwoRegionsAtTheWrap) {
    auto device = CreateNullSoundDevice();
    auto buffer = MakeBuffer(*device, MakePcmFormat(44100, 2), 1000);
    struct Case {
        std::uint32_t offset, bytes, flags;
        HRESULT result;
        std::uint32_t first, second, firstAt;
    };
    // In the 1000-byte buffer, 300 bytes from 900 give 100 up to the end and 200 from the start.
    // The entire-buffer flag overrides the byte count of 0 but keeps the offset, so 500 splits
    // into 500 and 500. An offset equal to the size is already out of range.
    const Case cases[] = {
        {0, 1000, 0, DS_OK, 1000, 0, 0},
        {200, 300, 0, DS_OK, 300, 0, 200},
        {900, 300, 0, DS_OK, 100, 200, 900},
        {999, 1000, 0, DS_OK, 1, 999, 999},
        {500, 0, DSBLOCK_ENTIREBUFFER, DS_OK, 500, 500, 500},
        {1000, 4, 0, DSERR_INVALIDPARAM, 0, 0, 0},
        {0, 1001, 0, DSERR_INVALIDPARAM, 0, 0, 0},
        {0, 0, 0, DSERR_INVALIDPARAM, 0, 0, 0},
    };
    // The start of the buffer's storage, taken once; the pointer checks below rely on later locks
    // returning addresses in that same storage.
    auto* base = [&] {
        void* p1;
        std::uint32_t n1;
        buffer->Lock(0, 4, &p1, &n1, nullptr, nullptr, 0);
        return static_cast<std::uint8_t*>(p1);
    }();
    for (const Case& c : cases) {
        void* p1 = nullptr;
        void* p2 = nullptr;
        std::uint32_t n1 = 0, n2 = 0;
        const HRESULT hr = buffer->Lock(c.offset, c.bytes, &p1, &n1, &p2, &n2, c.flags);
        ASSERT_EQ(hr, c.result) << c.offset << "+" << c.bytes;
        // A refused lock has no regions to compare or give back.
        if (hr != DS_OK) continue;
        EXPECT_EQ(n1, c.first);
        EXPECT_EQ(n2, c.second);
        EXPECT_EQ(p1, base + c.firstAt);
        // The second region begins at the start of the buffer when the lock wraps, and is null
        // when it does not.
        EXPECT_EQ(p2, c.second ? base : nullptr);
        EXPECT_EQ(buffer->Unlock(p1, n1, p2, n2), DS_OK);
    }
    // A wrapping lock without room for the second region is refused.
    void* p1;
    std::uint32_t n1;
    EXPECT_EQ(buffer->Lock(900, 300, &p1, &n1, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
    // Unlock only takes back what lies inside the buffer.
    EXPECT_EQ(buffer->Unlock(base + 900, 200, nullptr, 0), DSERR_INVALIDPARAM);
}

TEST(SoundBuffer, CursorsFollowPlayback) {
    auto device = CreateNullSoundDevice(44100);
    auto buffer = MakeBuffer(*device, MakePcmFormat(44100, 2), 44100 * 4);
    // Starting from 1 shows that the zeros expected below were really written by the call.
    std::uint32_t play = 1, write = 1;
    buffer->GetCurrentPosition(&play, &write);
    EXPECT_EQ(play, 0u);
    EXPECT_EQ(write, 0u);

    // Positions snap to whole frames; past the end is refused.
    EXPECT_EQ(buffer->SetCurrentPosition(6), DS_OK);
    buffer->GetCurrentPosition(&play, &write);
    EXPECT_EQ(play, 4u);
    EXPECT_EQ(write, 4u);
    EXPECT_EQ(buffer->SetCurrentPosition(44100 * 4), DSERR_INVALIDPARAM);

    buffer->SetCurrentPosition(0);
    buffer->Play(0, 0, 0);
    // Buffer and device run at the same rate, so 100 output frames consume 100 source frames of
    // four bytes: the play cursor lands on 400.
    device->Render(100);
    buffer->GetCurrentPosition(&play, &write);
    EXPECT_EQ(play, 400u);
    EXPECT_GT(write, play); // the write cursor leads while playing
    EXPECT_EQ((write - play) % 4, 0u);

    buffer->Stop();
    device->Render(100);
    std::uint32_t stoppedPlay, stoppedWrite;
    buffer->GetCurrentPosition(&stoppedPlay, &stoppedWrite);
    EXPECT_EQ(stoppedPlay, 400u); // stopping keeps the position
    EXPECT_EQ(stoppedWrite, stoppedPlay);
}

TEST(SoundBuffer, OneShotPlaysOnceAndLoopRepeats) {
    auto device = CreateNullSoundDevice(44100);
    // 300 stereo frames, two samples each.
    const auto samples = Ramp(2 * 300, 97);
    auto buffer = MakeBuffer(*device, MakePcmFormat(44100, 2), 300 * 4);
    Write16(*buffer, samples);

    buffer->Play(0, 0, 0);
    std::uint32_t status = 0;
    buffer->GetStatus(&status);
    EXPECT_EQ(status, DSBSTATUS_PLAYING);
    // 500 frames are 1000 samples: the first 600 come from the buffer, the other 400 must be
    // silence because the sound ended inside this one call.
    auto out = device->Render(500);
    for (std::size_t i = 0; i < 1000; ++i) {
        const std::int16_t expected = i < samples.size() ? samples[i] : 0;
        ASSERT_EQ(ToPcm(out[i]), expected) << "sample " << i;
    }
    buffer->GetStatus(&status);
    EXPECT_EQ(status, 0u);
    std::uint32_t play;
    buffer->GetCurrentPosition(&play, nullptr);
    EXPECT_EQ(play, 0u); // ready to play again from the start

    buffer->Play(0, 0, DSBPLAY_LOOPING);
    buffer->GetStatus(&status);
    EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
    // 750 frames make two and a half passes over the 300, so the wrap is crossed twice inside one
    // block.
    out = device->Render(750);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(ToPcm(out[i]), samples[i % samples.size()]) << "sample " << i;
}

TEST(SoundBuffer, EightBitMonoIsResampledToTheOutputRate) {
    auto device = CreateNullSoundDevice(44100);
    // Eight-bit samples are unsigned with silence at 128: these bytes stand for 0, 0.5, -0.5,
    // about 0.992, -1 and 0.
    std::vector<std::uint8_t> bytes = {128, 192, 64, 255, 0, 128};
    auto buffer = MakeBuffer(*device, MakePcmFormat(22050, 1, 8), 6);
    void* p1;
    std::uint32_t n1;
    buffer->Lock(0, 6, &p1, &n1, nullptr, nullptr, 0);
    std::memcpy(p1, bytes.data(), 6);
    buffer->Play(0, 0, 0);
    auto out = device->Render(16);
    // Every source frame gives two output frames: itself, then halfway to the next; both
    // channels carry the mono sample. After the last frame comes silence.
    auto v = [&](int i) { return (bytes[i] - 128) / 128.0f; };
    // At half the output rate the second output frame lies midway between two source frames:
    // between 0 and 0.5 it is 0.25. A one-shot sound has nothing after its last frame, so that one
    // fades towards zero, giving v(5) / 2.
    const float expected[] = {v(0), (v(0) + v(1)) / 2,
                              v(1), (v(1) + v(2)) / 2,
                              v(2), (v(2) + v(3)) / 2,
                              v(3), (v(3) + v(4)) / 2,
                              v(4), (v(4) + v(5)) / 2,
                              v(5), v(5) / 2,
                              0,    0};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_NEAR(out[2 * i], expected[i], 1e-6) << i;
        EXPECT_EQ(out[2 * i], out[2 * i + 1]) << i;
    }
}

// The gain is 10 to the power of the volume over 2000, so -600 gives about 0.501 and -2000 gives
// 0.1. The lowest volume, -10000, is expected as silence.
TEST(SoundBuffer, VolumeIsHundredthsOfADecibel) {
    auto device = CreateNullSoundDevice(44100);
    struct Case {
        std::int32_t mB;
        float gain;
    };
    const Case cases[] = {
        {0, 1.0f}, {-600, 0.501187f}, {-2000, 0.1f}, {-4000, 0.01f}, {-10000, 0.0f}};
    for (const Case& c : cases) {
        // A fresh buffer for each row; the previous one is released at the end of its pass with
        // frames still unplayed, and must not add to this row's output.
        auto buffer = MakeBuffer(*device, MakePcmFormat(44100, 1), 8);
        Write16(*buffer, {16384, 16384, 16384, 16384});
        ASSERT_EQ(buffer->SetVolume(c.mB), DS_OK);
        std::int32_t read;
        buffer->GetVolume(&read);
        EXPECT_EQ(read, c.mB);
        buffer->Play(0, 0, 0);
        auto out = device->Render(2);
        // The sample 16384 is 0.5 at full volume, so -600 should give about 0.2506.
        EXPECT_NEAR(out[0], 0.5f * c.gain, 1e-5) << c.mB;
    }
    auto buffer = MakeBuffer(*device, MakePcmFormat(44100, 1), 8);
    EXPECT_EQ(buffer->SetVolume(1), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->SetVolume(-10001), DSERR_INVALIDPARAM);
}

// The mono buffer feeds both channels: 1000 + 300 on the left and 1000 - 300 on the right. In the
// second frame the one-frame stereo buffer has already looped, giving 2000 + 300.
TEST(SoundBuffer, PlayingBuffersAddUpAndReleasedOnesLeave) {
    auto device = CreateNullSoundDevice(44100);
    auto a = MakeBuffer(*device, MakePcmFormat(44100, 1), 4);
    auto b = MakeBuffer(*device, MakePcmFormat(44100, 2), 4);
    Write16(*a, {1000, 2000});
    Write16(*b, {300, -300});
    a->Play(0, 0, DSBPLAY_LOOPING);
    b->Play(0, 0, DSBPLAY_LOOPING);
    auto out = device->Render(2);
    EXPECT_EQ(ToPcm(out[0]), 1300);
    EXPECT_EQ(ToPcm(out[1]), 700);
    EXPECT_EQ(ToPcm(out[2]), 2300);
    // Dropping the test's last pointer to a buffer that is still looping must take it out of the
    // mix. The mono buffer has wrapped after its two frames, so 1000 alone comes next.
    b.reset();
    out = device->Render(1);
    EXPECT_EQ(ToPcm(out[0]), 1000);
}

TEST(SoundDevice, SdlDeviceMixesInItsCallback) {
    std::shared_ptr<SoundDevice> device;
    ASSERT_EQ(DirectSoundCreate8(&device), DS_OK) << SDL_GetError();
    EXPECT_FALSE(device->IsNull());
    // This device mixes in its callback, so pulling frames by hand yields none.
    EXPECT_TRUE(device->Render(10).empty());
    EXPECT_EQ(device->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
    EXPECT_EQ(device->SetCooperativeLevel(nullptr, 9), DSERR_INVALIDPARAM);

    auto buffer = MakeBuffer(*device, MakePcmFormat(44100, 2), 44100 * 4);
    buffer->Play(0, 0, DSBPLAY_LOOPING);
    std::uint32_t play = 0;
    // Polling with a deadline ends as soon as the cursor moves and still leaves a slow audio start
    // five seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (play == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        buffer->GetCurrentPosition(&play, nullptr);
    }
    EXPECT_GT(play, 0u);
}

namespace {

// Whether the play cursor of `buffer` moves within five seconds.
bool PlayCursorMoves(SoundBuffer& buffer) {
    std::uint32_t start = 0, play = 0;
    buffer.GetCurrentPosition(&start, nullptr);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        buffer.GetCurrentPosition(&play, nullptr);
        if (play != start) return true;
    }
    return false;
}

} // namespace

// The sound library's driver is let go of with the last device and set up again for the next:
// each device made in turn plays, at the rate of its buffers.
TEST(SoundDevice, SdlDevicesMadeInTurnEachPlay) {
    // Both pointers go at the end of each pass, the buffer before the device, so the test no
    // longer holds the old device when the next is created.
    for (const std::uint32_t rate : {44100u, 22050u, 48000u}) {
        SCOPED_TRACE(rate);
        std::shared_ptr<SoundDevice> device;
        ASSERT_EQ(DirectSoundCreate8(&device), DS_OK) << SDL_GetError();
        auto buffer = MakeBuffer(*device, MakePcmFormat(rate, 2), rate * 4);
        buffer->Play(0, 0, DSBPLAY_LOOPING);
        EXPECT_TRUE(PlayCursorMoves(*buffer));
    }
}

namespace {

// The mixer as it was first written, one output frame at a time with every check inline: the
// reference the buffer's mixing loops must match to the bit.
struct ReferenceVoice {
    std::vector<std::uint8_t> data;
    int bits = 16, channels = 2;
    std::uint32_t rate = 44100, frames = 0, frame = 0, phase = 0;
    bool looping = false, playing = true;
    float gain = 1.0f;

    // Frames are interleaved, so a channel is picked by its offset within the frame. Both widths
    // scale to -1 up to just under 1. The copy through memcpy avoids reading 16 bits through a
    // cast byte pointer.
    float SampleAt(std::uint32_t f, int channel) const {
        const std::uint8_t* p = data.data() + std::size_t(f) * (channels * bits / 8);
        if (bits == 8) return (static_cast<int>(p[channel]) - 128) / 128.0f;
        std::int16_t s;
        std::memcpy(&s, p + 2 * channel, 2);
        return s / 32768.0f;
    }

    // Adds to what `out` already holds. A voice that has stopped leaves it untouched, as does the
    // remainder of a block after a one-shot end.
    void Mix(float* out, std::uint32_t count, std::uint32_t outputRate) {
        if (!playing) return;
        // A mono voice reads channel 0 for both sides.
        const int right = channels > 1 ? 1 : 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            float l = SampleAt(frame, 0), r = SampleAt(frame, right);
            if (phase != 0) {
                const std::uint32_t next = frame + 1;
                float nl = 0.0f, nr = 0.0f;
                // Past the last frame a looping voice blends towards frame 0, a one-shot towards
                // silence.
                if (next < frames || looping) {
                    const std::uint32_t n = next < frames ? next : 0;
                    nl = SampleAt(n, 0);
                    nr = SampleAt(n, right);
                }
                // From 48000 to 44100, the first step leaves a phase of 3900, so the second output
                // frame is 3900 / 44100, about 0.088, of the way from source frame 1 to 2.
                const float t = static_cast<float>(phase) / static_cast<float>(outputRate);
                l += (nl - l) * t;
                r += (nr - r) * t;
            }
            out[2 * i] += l * gain;
            out[2 * i + 1] += r * gain;
            phase += rate;
            // A loop, since a fast source passes several frames per output frame: 200000 into
            // 22050 steps nine frames and keeps 1550, which takes a three-frame buffer round three
            // times.
            while (phase >= outputRate) {
                phase -= outputRate;
                if (++frame >= frames) {
                    // The end rewinds both parts of the position, so a one-shot voice stops at the
                    // very start.
                    frame = 0;
                    if (!looping) {
                        playing = false;
                        phase = 0;
                        return;
                    }
                }
            }
        }
    }
};

} // namespace

// Every format, rate, volume, start and block size mixes exactly as the frame-at-a-time form,
// through wraps inside a block, one-shot ends, and more than one wrap a frame.
TEST(SoundBuffer, MixingLoopsMatchTheFrameAtATimeForm) {
    struct Case {
        std::uint32_t outputRate;
        std::uint16_t bits, channels;
        std::uint32_t rate, frames;
        std::int32_t volume;
        bool looping;
    };
    const Case cases[] = {
        {44100, 16, 2, 44100, 300, 0, true},    {44100, 16, 2, 44100, 300, -600, false},
        {44100, 16, 1, 44100, 97, -2345, true}, {44100, 8, 2, 44100, 50, 0, true},
        {44100, 8, 1, 44100, 33, -600, false},  {44100, 16, 2, 22050, 300, -600, true},
        {44100, 16, 1, 22050, 41, 0, false},    {44100, 8, 1, 11025, 29, -1200, true},
        {44100, 8, 2, 32000, 77, -10000, true}, {48000, 16, 2, 44100, 300, -300, true},
        {44100, 16, 2, 48000, 200, 0, true},    {44100, 16, 1, 96000, 61, -600, false},
        {44100, 8, 2, 200000, 7, 0, true},      {22050, 16, 2, 200000, 3, -50, true},
        {44100, 16, 2, 100, 5, 0, false},       {8000, 8, 1, 44100, 13, -900, true},
    };
    // The fixed seed makes each run use the same bytes and mixes. The generator is shared by all
    // cases, so adding or moving a case changes the data of those after it.
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        // The last start leaves a single source frame, so the end or wrap comes almost at once.
        for (std::uint32_t start : {0u, 1u, c.frames / 2, c.frames - 1}) {
            auto device = CreateNullSoundDevice(c.outputRate);
            const WAVEFORMATEX format = MakePcmFormat(c.rate, c.channels, c.bits);
            auto buffer = MakeBuffer(*device, format, c.frames * format.nBlockAlign);
            ASSERT_TRUE(buffer);
            ReferenceVoice ref;
            ref.bits = c.bits;
            ref.channels = c.channels;
            ref.rate = c.rate;
            ref.frames = c.frames;
            ref.looping = c.looping;
            // The gain is taken from the buffer's own function, so this test covers the mixing
            // only; the decibel values are checked by the volume test.
            ref.gain = SoundBuffer::GainOf(c.volume);
            ref.data.resize(c.frames * format.nBlockAlign);
            for (auto& b : ref.data)
                b = static_cast<std::uint8_t>(rng());
            void* p1;
            void* p2;
            std::uint32_t n1, n2;
            ASSERT_EQ(buffer->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
            std::memcpy(p1, ref.data.data(), n1);
            buffer->Unlock(p1, n1, p2, n2);
            buffer->SetVolume(c.volume);
            buffer->SetCurrentPosition(start * format.nBlockAlign);
            ref.frame = start;
            buffer->Play(0, 0, c.looping ? DSBPLAY_LOOPING : 0);

            std::vector<float> expected;
            // The blocks continue one playback. The first three cover 72 frames, so a 300-frame
            // one-shot at equal rates from start 0 ends 228 frames into the block of 333, and the
            // later blocks must stay as they were.
            for (std::uint32_t block : {1u, 7u, 64u, 333u, 1024u, 5u}) {
                // Start from a non-zero mix, as when other buffers already played.
                std::vector<float> prior(2 * block);
                for (auto& f : prior)
                    f = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 1000.0f;
                std::vector<float> want = prior;
                ref.Mix(want.data(), block, c.outputRate);
                std::vector<float> got = prior;
                // Calling the mixing step directly, instead of Render, lets the test supply the
                // earlier mix and choose the block size.
                buffer->MixInto(got.data(), block, c.outputRate);
                for (std::size_t k = 0; k < got.size(); ++k)
                    ASSERT_EQ(std::memcmp(&got[k], &want[k], sizeof(float)), 0)
                        << "rate " << c.rate << "->" << c.outputRate << " bits " << c.bits
                        << " channels " << c.channels << " start " << start << " block " << block
                        << " sample " << k << ": " << got[k] << " vs " << want[k];
                // Samples alone would not show a cursor that drifted in silence or after the end,
                // so position and playing state are compared after each block too.
                std::uint32_t play = 0, status = 0;
                buffer->GetCurrentPosition(&play, nullptr);
                buffer->GetStatus(&status);
                ASSERT_EQ(play, ref.frame * format.nBlockAlign);
                ASSERT_EQ((status & DSBSTATUS_PLAYING) != 0, ref.playing);
            }
        }
    }
}
