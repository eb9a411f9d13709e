#include "SoundRig.h"

#include "platform/sound/Ogg.h"
#include "platform/sound/SoundPlayer.h"
#include "platform/sound/StreamingSoundPlayer.h"
#include "platform/sound/VorbisHeaderCheck.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <ogg/ogg.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace sound_test;

// A damaged sound file must never size a buffer from what it claims: under the sanitizers any
// single allocation above this limit aborts the test program.
extern "C" const char* __asan_default_options() {
    return "max_allocation_size_mb=64";
}

namespace {

using Bytes = kst::tools::Bytes;

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Damaged files found by fuzzing: a codebook in the setup header whose codeword lengths are no
// prefix code. The Vorbis library opens them, fails to set its decoder up, and on the next try
// decodes with zeroed books: it divides by their dimension, 0, in a residue decoder.
std::string Finding(const char* name) {
    return TestSupport::SourceTree() + "/tests/platform/sound/data/" + name;
}

const char* const kFindings[] = {"residue01-dimension0.ogg", "residue2-dimension0.ogg"};

// The Ogg pages of a file, with a way to change a page and write its checksum again.
struct Page {
    std::size_t at;
    std::size_t size;
};

std::vector<Page> Pages(const Bytes& file) {
    std::vector<Page> pages;
    for (std::size_t at = 0; at + 27 <= file.size();) {
        const std::size_t segments = file[at + 26];
        std::size_t size = 27 + segments;
        for (std::size_t i = 0; i < segments; ++i)
            size += file.at(at + 27 + i);
        pages.push_back({at, size});
        at += size;
    }
    return pages;
}

void Reseal(Bytes& file, const Page& page) {
    std::fill(file.begin() + page.at + 22, file.begin() + page.at + 26, 0);
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < page.size; ++i) {
        crc ^= std::uint32_t(file[page.at + i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
    }
    for (int i = 0; i < 4; ++i)
        file[page.at + 22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

void SetLastGranule(Bytes& file, std::uint64_t granule) {
    const Page last = Pages(file).back();
    for (int i = 0; i < 8; ++i)
        file[last.at + 6 + i] = static_cast<std::uint8_t>(granule >> (8 * i));
    Reseal(file, last);
}

void SetSerial(Bytes& file, std::uint32_t serial) {
    for (const Page& page : Pages(file)) {
        for (int i = 0; i < 4; ++i)
            file[page.at + 14 + i] = static_cast<std::uint8_t>(serial >> (8 * i));
        Reseal(file, page);
    }
}

// The three header packets of the first stream in `file`.
std::vector<Bytes> HeaderPackets(const Bytes& file) {
    ogg_sync_state sync;
    ogg_stream_state stream;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    std::copy(file.begin(), file.end(), buffer);
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));
    std::vector<Bytes> packets;
    ogg_page page;
    bool started = false;
    while (packets.size() < 3 && ogg_sync_pageout(&sync, &page) == 1) {
        if (!started) ogg_stream_init(&stream, ogg_page_serialno(&page));
        started = true;
        ogg_stream_pagein(&stream, &page);
        ogg_packet packet;
        while (packets.size() < 3 && ogg_stream_packetout(&stream, &packet) == 1)
            packets.emplace_back(packet.packet, packet.packet + packet.bytes);
    }
    if (started) ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return packets;
}

Bytes GoodOgg(int channels = 2) {
    return kst::tools::WriteOggVorbis(ToneSegments(22050, channels, {6000, 6000}, {440, 880}),
                                      channels, 22050);
}

} // namespace

TEST(HostileOgg, FindingsFailToLoadThroughEveryPath) {
    KST_SKIP_WITHOUT_TREES();
    for (const char* name : kFindings) {
        SCOPED_TRACE(name);
        const std::string path = Finding(name);
        ASSERT_GT(ReadFile(path).size(), 1000u) << "missing " << path;
        Rig rig(22050);

        EXPECT_EQ(rig.sound->LoadBuffer(path, nullptr), VL4::EmptyBufferHolder());

        VL4::StreamingSoundPlayer looping, plain;
        EXPECT_FALSE(looping.Open(rig.sound, VL4::OpenSoundStream(path, nullptr), nullptr, true));
        EXPECT_FALSE(plain.Open(rig.sound, VL4::OpenSoundStream(path, nullptr), nullptr, false));
        // Whatever a script asks of the players afterwards stays harmless.
        for (VL4::StreamingSoundPlayer* player : {&looping, &plain}) {
            player->Play();
            player->SetPos(500);
            EXPECT_EQ(player->GetPos(), 0.0f);
        }
        rig.Run(4);

        VL4::Ogg decoder;
        EXPECT_FALSE(decoder.Open(path, nullptr));
        EXPECT_FALSE(decoder.TimeSeek(0.5));
        EXPECT_FALSE(decoder.PcmSeek(100));
        char pcm[256];
        EXPECT_EQ(decoder.Read(pcm, sizeof pcm), 0u);
    }
}

TEST(HostileOgg, AHostileLinkBehindAGoodOneIsRefusedToo) {
    KST_SKIP_WITHOUT_TREES();
    // The library keeps every link's setup and switches to it while playing on.
    Bytes chained = GoodOgg();
    Bytes hostile = ReadFile(Finding(kFindings[0]));
    ASSERT_FALSE(hostile.empty());
    SetSerial(hostile, 0x12345678);
    chained.insert(chained.end(), hostile.begin(), hostile.end());

    VL4::Ogg decoder;
    EXPECT_FALSE(decoder.Open(std::make_unique<VL4::MemorySoundStream>(chained)));

    // Two good links still play, from either end.
    Bytes good = GoodOgg();
    Bytes second = GoodOgg();
    SetSerial(second, 0x12345678);
    good.insert(good.end(), second.begin(), second.end());
    ASSERT_TRUE(decoder.Open(std::make_unique<VL4::MemorySoundStream>(good)));
    EXPECT_EQ(decoder.PcmTotal(), 24000);
    ASSERT_TRUE(decoder.PcmSeek(20000));
    char pcm[4096];
    EXPECT_GT(decoder.Read(pcm, sizeof pcm), 0u);
}

TEST(HostileOgg, SetupChecksAcceptOurEncoderAndRefuseDamage) {
    KST_SKIP_WITHOUT_TREES();
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const std::vector<Bytes> headers = HeaderPackets(GoodOgg(channels));
        ASSERT_EQ(headers.size(), 3u);
        EXPECT_EQ(VL4::CheckVorbisIdentification(headers[0].data(), headers[0].size()), channels);
        EXPECT_TRUE(VL4::CheckVorbisSetup(headers[2].data(), headers[2].size(), channels));

        // Cut anywhere, the setup is refused (its framing bit is the last thing read).
        const Bytes& setup = headers[2];
        for (std::size_t cut = 0; cut < setup.size(); ++cut)
            ASSERT_FALSE(VL4::CheckVorbisSetup(setup.data(), cut, channels)) << cut;
        for (std::size_t cut = 0; cut < headers[0].size(); ++cut)
            ASSERT_EQ(VL4::CheckVorbisIdentification(headers[0].data(), cut), 0) << cut;
        // The wrong packet type, and a channel count the couplings do not fit.
        EXPECT_FALSE(VL4::CheckVorbisSetup(headers[0].data(), headers[0].size(), channels));
        EXPECT_FALSE(VL4::CheckVorbisSetup(setup.data(), setup.size(), 0));
        if (channels == 2) {
            EXPECT_FALSE(VL4::CheckVorbisSetup(setup.data(), setup.size(), 1));
        }
    }
    for (const char* name : kFindings) {
        const std::vector<Bytes> headers = HeaderPackets(ReadFile(Finding(name)));
        ASSERT_EQ(headers.size(), 3u) << name;
        EXPECT_FALSE(VL4::CheckVorbisSetup(headers[2].data(), headers[2].size(), 2)) << name;
    }
}

TEST(HostileOgg, AStaticBufferHoldsWhatDecodesNotWhatTheFileClaims) {
    // Half a second whose last page claims 1500 s: 264.6 MB if the claim were believed. The
    // first audio page keeps its true position, so the library believes the last one.
    TempDir dir;
    Bytes file = kst::tools::WriteOggVorbis(
        ToneSegments(44100, 2, std::vector<std::uint32_t>(10, 2205),
                     {300, 5000, 700, 9000, 1100, 13000, 1700, 3100, 6100, 11000}),
        2, 44100);
    const std::string honest = dir.Write("honest.ogg", file);
    ASSERT_GE(Pages(file).size(), 4u);
    SetLastGranule(file, 1500ull * 44100);
    ASSERT_LT(file.size(), 16u * 1024);
    const std::string claiming = dir.Write("claiming.ogg", file);
    VL4::Ogg decoder;
    ASSERT_TRUE(decoder.Open(claiming, nullptr));
    EXPECT_EQ(decoder.TimeTotal(), 1500.0);
    decoder.Close();

    Rig rig(44100);
    for (const std::string& path : {honest, claiming}) {
        SCOPED_TRACE(path);
        const std::vector<std::int16_t> reference = DecodeAll(path);
        ASSERT_GE(reference.size(), 2u * 22050);
        VL4::BufferHolder holder = rig.sound->LoadBuffer(path, nullptr);
        ASSERT_TRUE(holder->Get());
        EXPECT_EQ(holder->Get()->GetSize(), reference.size() * 2);
        holder->Get()->Play(0, 0, 0);
        const auto out = rig.Render(static_cast<std::uint32_t>(reference.size() / 2));
        for (std::size_t i = 0; i < reference.size(); ++i)
            ASSERT_EQ(out[i], reference[i]) << i;
    }
}

TEST(HostileOgg, StaticSoundStopsAtAFixedSize) {
    // Links of 2 s of 16-bit stereo at 44.1 kHz (352,800 bytes each), chained: 95 of them stay
    // within 32 MiB of PCM, 96 do not.
    const Bytes link = kst::tools::WriteOggVorbis(ToneSegments(44100, 2, {88200}, {440}), 2, 44100,
                                                  0.0f);
    auto chain = [&](int links) {
        Bytes all;
        for (int i = 0; i < links; ++i) {
            Bytes next = link;
            SetSerial(next, 0x1000u + std::uint32_t(i));
            all.insert(all.end(), next.begin(), next.end());
        }
        return all;
    };
    TempDir dir;
    Rig rig(44100);
    VL4::BufferHolder within = rig.sound->LoadBuffer(dir.Write("95.ogg", chain(95)), nullptr);
    ASSERT_TRUE(within->Get());
    EXPECT_EQ(within->Get()->GetSize(), 95u * 352800);
    within.reset();
    const std::string longer = dir.Write("96.ogg", chain(96));
    EXPECT_EQ(rig.sound->LoadBuffer(longer, nullptr), VL4::EmptyBufferHolder());
    // Said as what it is, not as a device that failed.
    testing::internal::CaptureStderr();
    VL4::SoundPlayer player;
    EXPECT_FALSE(player.Open(rig.sound, longer, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kst: " + longer +
                  ": is longer than a sound may be (32 MiB of samples, some three minutes of 44.1 "
                  "kHz stereo): play it as music\n");
}
