#include "tools/lib/sound/WaveWriter.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kst::tools {

namespace {

void Put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(Bytes& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

void PutTag(Bytes& out, const char* tag) {
    out.insert(out.end(), tag, tag + 4);
}

void PutFormat(Bytes& out, const port::sound::WAVEFORMATEX& f) {
    Put16(out, f.wFormatTag);
    Put16(out, f.nChannels);
    Put32(out, f.nSamplesPerSec);
    Put32(out, f.nAvgBytesPerSec);
    Put16(out, f.nBlockAlign);
    Put16(out, f.wBitsPerSample);
    Put16(out, f.cbSize);
}

} // namespace

Bytes WritePackedWave(const port::sound::WAVEFORMATEX& format, const Bytes& samples) {
    Bytes out;
    PutTag(out, "VLWA");
    out.push_back(0);
    PutFormat(out, format);
    Put32(out, static_cast<std::uint32_t>(samples.size()));
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

Bytes WriteRiffWave(const port::sound::WAVEFORMATEX& format, const Bytes& samples,
                    const RiffWaveOptions& options) {
    Bytes body;
    PutTag(body, "WAVE");
    PutTag(body, "fmt ");
    Put32(body, options.formatChunkBytes);
    Bytes fmt;
    PutFormat(fmt, format);
    fmt.resize(options.formatChunkBytes, 0);
    body.insert(body.end(), fmt.begin(), fmt.end());
    if (options.listChunkBeforeData) {
        PutTag(body, "LIST");
        Put32(body, 4);
        PutTag(body, "INFO");
    }
    PutTag(body, "data");
    Put32(body, static_cast<std::uint32_t>(samples.size()));
    body.insert(body.end(), samples.begin(), samples.end());

    Bytes out;
    PutTag(out, "RIFF");
    Put32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes WriteLoopFile(std::uint32_t startSample, std::uint32_t lengthSamples) {
    Bytes body;
    PutTag(body, "WAVE");
    PutTag(body, "fmt ");
    Put32(body, 16);
    PutFormat(body, port::sound::MakePcmFormat(44100, 2));
    body.pop_back(); // a 16-byte format chunk has no extra-size field
    body.pop_back();
    PutTag(body, "data");
    Put32(body, 4);
    Put32(body, 0);

    // cue: one point, its name 1, its sample position where the loop starts.
    PutTag(body, "cue ");
    Put32(body, 4 + 24);
    Put32(body, 1);
    Put32(body, 1);           // name
    Put32(body, startSample); // position
    PutTag(body, "data");     // chunk
    Put32(body, 0);           // chunk start
    Put32(body, 0);           // block start
    Put32(body, startSample); // sample offset

    // LIST adtl with one labelled-text entry for cue point 1 giving the loop's length.
    Bytes ltxt;
    PutTag(ltxt, "ltxt");
    Put32(ltxt, 20);
    Put32(ltxt, 1);             // cue point name
    Put32(ltxt, lengthSamples); // sample length
    PutTag(ltxt, "rgn ");       // purpose
    Put16(ltxt, 0);             // country
    Put16(ltxt, 0);             // language
    Put16(ltxt, 0);             // dialect
    Put16(ltxt, 0);             // code page
    PutTag(body, "LIST");
    Put32(body, static_cast<std::uint32_t>(4 + ltxt.size()));
    PutTag(body, "adtl");
    body.insert(body.end(), ltxt.begin(), ltxt.end());

    Bytes out;
    PutTag(out, "RIFF");
    Put32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes WriteOggVorbis(const std::vector<std::int16_t>& samples, int channels, std::uint32_t rate,
                     float quality) {
    Bytes out;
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
    ogg_stream_init(&os, 0x4b5354);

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
    while (ogg_stream_flush(&os, &page) != 0)
        putPage(page);

    const std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
    const std::size_t chunk = 4096;
    bool eos = false;
    for (std::size_t at = 0;; at += chunk) {
        const std::size_t n = at < frames ? std::min(chunk, frames - at) : 0;
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
            for (std::size_t i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                    buffer[c][i] = samples[(at + i) * channels + c] / 32768.0f;
        }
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
    while (!eos && ogg_stream_flush(&os, &page) != 0) {
        putPage(page);
        if (ogg_page_eos(&page)) eos = true;
    }

    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

bool WriteFileBytes(const std::string& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace kst::tools
