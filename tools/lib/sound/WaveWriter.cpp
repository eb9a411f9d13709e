/*
 * Builds sound files in memory, as byte vectors that the caller may save. The wave and loop
 * writers put tags and little-endian fields one after another; the RIFF ones fill a body first,
 * since its size stands before it. The Ogg writer runs samples through libvorbis and collects the
 * finished pages. The last functions work on such pages without decoding them: they split a stream
 * at its page headers, then measure its header part or interleave it with another stream.
 */
#include "tools/lib/sound/WaveWriter.h"

#include "platform/files/ByteOrder.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kst::tools {

namespace {

void PutTag(Bytes& out, const char* tag) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(tag[i]));
}

// Writes 18 bytes field by field, so that neither padding nor the machine's byte order reaches the
// file. The extra-size field comes last, which lets the RIFF writers drop it by cutting the end.
void PutFormat(Bytes& out, const port::sound::WAVEFORMATEX& f) {
    VL4::AppendU16LE(out, f.wFormatTag);
    VL4::AppendU16LE(out, f.nChannels);
    VL4::AppendU32LE(out, f.nSamplesPerSec);
    VL4::AppendU32LE(out, f.nAvgBytesPerSec);
    VL4::AppendU16LE(out, f.nBlockAlign);
    VL4::AppendU16LE(out, f.wBitsPerSample);
    VL4::AppendU16LE(out, f.cbSize);
}

} // namespace

Bytes WritePackedWave(const port::sound::WAVEFORMATEX& format, const Bytes& samples) {
    Bytes out;
    PutTag(out, "VLWA");
    out.push_back(0);
    PutFormat(out, format);
    VL4::AppendU32LE(out, static_cast<std::uint32_t>(samples.size()));
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

Bytes WriteRiffWave(const port::sound::WAVEFORMATEX& format, const Bytes& samples,
                    const RiffWaveOptions& options) {
    Bytes body;
    PutTag(body, "WAVE");
    PutTag(body, "fmt ");
    VL4::AppendU32LE(body, options.formatChunkBytes);
    Bytes fmt;
    PutFormat(fmt, format);
    // At 16 this cuts off the two-byte extra-size field, at 18 it changes nothing, and at 20 it
    // adds two zero bytes. Below 16 it would cut into the sample format itself.
    fmt.resize(options.formatChunkBytes, 0);
    body.insert(body.end(), fmt.begin(), fmt.end());
    if (options.listChunkBeforeData) {
        PutTag(body, "LIST");
        VL4::AppendU32LE(body, 4);
        PutTag(body, "INFO");
    }
    PutTag(body, "data");
    VL4::AppendU32LE(body, static_cast<std::uint32_t>(samples.size()));
    body.insert(body.end(), samples.begin(), samples.end());

    Bytes out;
    PutTag(out, "RIFF");
    // The RIFF size counts the "WAVE" tag and all the chunks, but not the eight bytes of "RIFF"
    // and the size itself.
    VL4::AppendU32LE(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes WriteLoopFile(std::uint32_t startSample, std::uint32_t lengthSamples) {
    Bytes body;
    PutTag(body, "WAVE");
    PutTag(body, "fmt ");
    VL4::AppendU32LE(body, 16);
    PutFormat(body, port::sound::MakePcmFormat(44100, 2));
    body.pop_back(); // a 16-byte format chunk has no extra-size field
    body.pop_back();
    PutTag(body, "data");
    VL4::AppendU32LE(body, 4);
    VL4::AppendU32LE(body, 0);

    // cue: one point, its name 1, its sample position where the loop starts.
    PutTag(body, "cue ");
    // The point count takes 4 bytes and the one point 24, six fields of 4 bytes each.
    VL4::AppendU32LE(body, 4 + 24);
    VL4::AppendU32LE(body, 1);
    VL4::AppendU32LE(body, 1);           // name
    VL4::AppendU32LE(body, startSample); // position
    PutTag(body, "data");                // chunk
    VL4::AppendU32LE(body, 0);           // chunk start
    VL4::AppendU32LE(body, 0);           // block start
    VL4::AppendU32LE(body, startSample); // sample offset

    // LIST adtl with one labelled-text entry for cue point 1 giving the loop's length.
    Bytes ltxt;
    PutTag(ltxt, "ltxt");
    // Three 4-byte fields and four 2-byte ones follow: 12 + 8 = 20.
    VL4::AppendU32LE(ltxt, 20);
    VL4::AppendU32LE(ltxt, 1);             // cue point name
    VL4::AppendU32LE(ltxt, lengthSamples); // sample length
    PutTag(ltxt, "rgn ");                  // purpose
    VL4::AppendU16LE(ltxt, 0);             // country
    VL4::AppendU16LE(ltxt, 0);             // language
    VL4::AppendU16LE(ltxt, 0);             // dialect
    VL4::AppendU16LE(ltxt, 0);             // code page
    PutTag(body, "LIST");
    // The list's size covers its "adtl" tag and the whole entry with its own 8-byte head: 4 + 28 =
    // 32.
    VL4::AppendU32LE(body, static_cast<std::uint32_t>(4 + ltxt.size()));
    PutTag(body, "adtl");
    body.insert(body.end(), ltxt.begin(), ltxt.end());

    Bytes out;
    PutTag(out, "RIFF");
    VL4::AppendU32LE(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes WriteOggVorbis(const std::vector<std::int16_t>& samples, int channels, std::uint32_t rate,
                     float quality, std::uint32_t serial) {
    Bytes out;
    // An empty result is the only sign of failure, here and when the encoder refuses the settings
    // below. This test also keeps the division by channels further down from dividing by zero.
    if (channels < 1) return out;
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, channels, static_cast<long>(rate), quality) != 0) {
        vorbis_info_clear(&vi);
        return out;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, static_cast<int>(serial));

    // A page only points into the stream's own buffers, so its bytes are copied out before the
    // next call on the stream.
    auto putPage = [&out](const ogg_page& page) {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    };

    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &codebooks);
    ogg_page page;
    // Flushing forces the three header packets out now, so that the first sound packet starts on a
    // page of its own, as Vorbis in Ogg requires. OggHeaderBytes relies on that boundary too.
    while (ogg_stream_flush(&os, &page) != 0)
        putPage(page);

    // Samples left over after the last whole frame are dropped.
    const std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
    const std::size_t chunk = 4096;
    bool eos = false;
    // The loop needs one pass beyond the samples: 5000 frames go in as 4096, 904 and then 0. With
    // no samples the first pass is already that last one.
    for (std::size_t at = 0;; at += chunk) {
        const std::size_t n = at < frames ? std::min(chunk, frames - at) : 0;
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
            // The encoder takes one float array per channel, so the interleaved samples are split
            // here and scaled to -1 up to just under 1.
            for (std::size_t i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                    buffer[c][i] = samples[(at + i) * channels + c] / 32768.0f;
        }
        // A count of 0 tells the encoder that the input has ended. It then hands out its remaining
        // blocks and marks the last packet as the end of the stream.
        vorbis_analysis_wrote(&vd, static_cast<int>(n));
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&vd, &packet)) {
                ogg_stream_packetin(&os, &packet);
                while (ogg_stream_pageout(&os, &page) != 0) {
                    putPage(page);
                    if (ogg_page_eos(&page)) eos = true;
                }
            }
        }
        if (n == 0) break;
    }
    // Pages are given out above only once they are full enough or the stream ends; whatever is
    // still held back is forced out here.
    while (!eos && ogg_stream_flush(&os, &page) != 0) {
        putPage(page);
        if (ogg_page_eos(&page)) eos = true;
    }

    // The encoder state points to vi, so vi is cleared last.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

namespace {

// The pages of an Ogg stream, whole, in file order; a cut or damaged tail is left out.
std::vector<Bytes> OggPages(const Bytes& ogg) {
    std::vector<Bytes> pages;
    std::size_t at = 0;
    while (at + 27 <= ogg.size() && std::memcmp(ogg.data() + at, "OggS", 4) == 0) {
        // The fixed page header is 27 bytes, and its last byte counts the segment lengths that
        // follow. Segments of 255 and 10 bytes make a page of 27 + 2 + 265 = 294 bytes.
        const std::size_t segments = ogg[at + 26];
        if (at + 27 + segments > ogg.size()) break;
        std::size_t size = 27 + segments;
        for (std::size_t i = 0; i < segments; ++i)
            size += ogg[at + 27 + i];
        if (at + size > ogg.size()) break;
        pages.emplace_back(ogg.begin() + static_cast<std::ptrdiff_t>(at),
                           ogg.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    return pages;
}

// Header pages carry no sound, so their granule position is 0.
bool IsHeaderPage(const Bytes& page) {
    // The granule position is the 8 bytes at offset 6. OggPages yields only pages of 27 bytes or
    // more, so the index stays in range.
    for (int i = 6; i < 14; ++i)
        if (page[static_cast<std::size_t>(i)] != 0) return false;
    return true;
}

} // namespace

std::size_t OggHeaderBytes(const Bytes& ogg) {
    std::size_t bytes = 0;
    for (const Bytes& page : OggPages(ogg)) {
        if (!IsHeaderPage(page)) break;
        bytes += page.size();
    }
    return bytes;
}

Bytes MultiplexOgg(const Bytes& first, const Bytes& second) {
    const std::vector<Bytes> a = OggPages(first), b = OggPages(second);
    Bytes out;
    auto put = [&out](const Bytes& page) { out.insert(out.end(), page.begin(), page.end()); };
    // Every beginning page of a group comes before any other page.
    if (!a.empty()) put(a[0]);
    if (!b.empty()) put(b[0]);
    // Once the shorter stream runs out, the rest of the longer one follows unbroken: 2 and 4 pages
    // give a0 b0 a1 b1 b2 b3.
    for (std::size_t i = 1; i < std::max(a.size(), b.size()); ++i) {
        if (i < a.size()) put(a[i]);
        if (i < b.size()) put(b[i]);
    }
    return out;
}

} // namespace kst::tools
