#include "platform/sound/Ogg.h"

#include "platform/files/SeekOrigin.h"
#include "platform/sound/VorbisHeaderCheck.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace VL4 {

struct Ogg::File {
    OggVorbis_File vf;
};

namespace {

std::size_t ReadCallback(void* ptr, std::size_t size, std::size_t count, void* source) {
    auto* s = static_cast<SoundStream*>(source);
    if (size == 0) return 0;
    const std::size_t n = std::min<std::size_t>(count, s->Remaining() / size);
    if (n == 0 || !s->Read(ptr, static_cast<std::uint32_t>(n * size))) return 0;
    return n;
}

int SeekCallback(void* source, ogg_int64_t offset, int whence) {
    auto* s = static_cast<SoundStream*>(source);
    int origin;
    switch (whence) {
    case SEEK_SET:
        origin = kSeekBegin;
        break;
    case SEEK_CUR:
        origin = kSeekCurrent;
        break;
    case SEEK_END:
        origin = kSeekEnd;
        break;
    default:
        return -1;
    }
    if (offset < std::numeric_limits<std::int32_t>::min() ||
        offset > std::numeric_limits<std::int32_t>::max())
        return -1;
    return s->Seek(static_cast<std::int32_t>(offset), origin) < 0 ? -1 : 0;
}

int CloseCallback(void* source) {
    delete static_cast<SoundStream*>(source);
    return 0;
}

long TellCallback(void* source) {
    return static_cast<SoundStream*>(source)->Tell();
}

// The library keeps the setup of every chained link and decodes with it later; each link's
// headers are read again from where the library found them and checked before any audio
// packet is decoded. The stream is put back where the library left it.
VorbisHeaders CheckLinks(const OggVorbis_File& vf, SoundStream& source) {
    const std::uint32_t resume = source.Tell();
    VorbisHeaders headers = vf.links >= 1 ? VorbisHeaders::Sound : VorbisHeaders::Damaged;
    for (int i = 0; headers == VorbisHeaders::Sound && i < vf.links; ++i) {
        const ogg_int64_t at = vf.offsets ? vf.offsets[i] : 0;
        headers = at >= 0 && at <= std::numeric_limits<std::int32_t>::max()
                      ? CheckVorbisHeadersAt(source, static_cast<std::uint32_t>(at))
                      : VorbisHeaders::Damaged;
    }
    if (source.Seek(static_cast<std::int32_t>(resume), kSeekBegin) < 0)
        return VorbisHeaders::Damaged;
    return headers;
}

std::string Channels(int channels) {
    return channels == 1   ? "mono"
           : channels == 2 ? "stereo"
                           : std::to_string(channels) + " channels";
}

// Why the library refused a stream that begins as Ogg.
std::string OpenRefusal(int error) {
    return error == OV_ENOTVORBIS ? "is an Ogg file without a Vorbis stream, which cannot be played"
                                  : "is cut short or damaged in its Vorbis headers";
}

} // namespace

Ogg::Ogg() = default;

Ogg::~Ogg() {
    Close();
}

void Ogg::Close() {
    if (open_) ov_clear(&file_->vf);
    file_.reset();
    open_ = false;
    refusal_.clear();
    shortfall_.clear();
    channels_ = 0;
    rate_ = 0;
}

bool Ogg::Open(const std::string& name, const PackageSet* packages) {
    return Open(OpenSoundStream(name, packages));
}

bool Ogg::Open(std::unique_ptr<SoundStream> stream) {
    Close();
    if (!stream) return false;
    char magic[4] = {};
    const bool ogg = stream->Read(magic, 4) && std::memcmp(magic, "OggS", 4) == 0;
    if (stream->Seek(0, kSeekBegin) != 0) return false;
    file_ = std::make_unique<File>();
    const ov_callbacks callbacks = {ReadCallback, SeekCallback, CloseCallback, TellCallback};
    SoundStream* source = stream.release();
    const int opened = ov_open_callbacks(source, &file_->vf, nullptr, 0, callbacks);
    if (opened != 0) {
        // On failure the library leaves the source to us.
        delete source;
        file_.reset();
        if (ogg) refusal_ = OpenRefusal(opened);
        return false;
    }
    // The music's format is its first link's: the library may have been left at another link.
    const vorbis_info* info = ov_info(&file_->vf, 0);
    const VorbisHeaders headers = CheckLinks(file_->vf, *source);
    if (!info || info->rate <= 0 || headers == VorbisHeaders::Damaged)
        refusal_ = "is cut short or damaged in its Vorbis headers";
    else if (headers == VorbisHeaders::Multiplexed)
        refusal_ = "holds more than one logical stream at once (a multiplexed Ogg), which cannot "
                   "be played";
    else if (info->channels < 1 || info->channels > 2)
        // The ring and the static buffers take one or two channels only.
        refusal_ = "has " + std::to_string(info->channels) +
                   " channels: only mono and stereo Ogg Vorbis can be played";
    if (!refusal_.empty()) {
        ov_clear(&file_->vf);
        file_.reset();
        return false;
    }
    channels_ = info->channels;
    rate_ = static_cast<std::uint32_t>(info->rate);
    open_ = true;

    // Headers alone, or a first page cut off, decode to nothing: such music would stand silent.
    // Opening a chained file leaves the library at its last link; the music starts at the first.
    std::uint8_t probe[4096];
    // (A file without a page of sound has nowhere to seek to.)
    PcmSeek(0);
    const std::int32_t first = ReadChunk(probe, sizeof probe);
    if (first <= 0 || !PcmSeek(0)) {
        Close();
        refusal_ = first == 0 ? "is cut short before its first page of sound"
                              : "is damaged before its first page of sound";
        return false;
    }
    for (int link = 1; link < file_->vf.links; ++link) {
        const vorbis_info* next = ov_info(&file_->vf, link);
        if (next && next->channels == channels_ && next->rate == info->rate) continue;
        shortfall_ =
            "plays only as far as the end of link " + std::to_string(link) + " of " +
            std::to_string(file_->vf.links) + ": link " + std::to_string(link + 1) + " is " +
            (next ? std::to_string(next->rate) + " Hz " + Channels(next->channels)
                  : std::string("damaged")) +
            ", where the sound began " + std::to_string(rate_) + " Hz " + Channels(channels_);
        break;
    }
    return true;
}

std::int32_t Ogg::ReadChunk(void* buffer, std::uint32_t count) {
    if (!open_) return -1;
    const int want = static_cast<int>(std::min<std::uint32_t>(count, 4096));
    int link = 0;
    const long got = ov_read(&file_->vf, static_cast<char*>(buffer), want, 0, 2, 1, &link);
    if (got > 0) {
        // A chained stream may change its format part way; the buffers cannot follow, so that
        // is where the music ends.
        const vorbis_info* info = ov_info(&file_->vf, link);
        if (!info || info->channels != channels_ || static_cast<std::uint32_t>(info->rate) != rate_)
            return 0;
    }
    return static_cast<std::int32_t>(got);
}

std::uint32_t Ogg::Read(void* buffer, std::uint32_t count) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const std::int32_t got = ReadChunk(out + done, count - done);
        if (got <= 0) break;
        done += static_cast<std::uint32_t>(got);
    }
    if (done < count) std::memset(out + done, 0, count - done);
    return done;
}

double Ogg::TimeTotal() {
    if (!open_) return 0.0;
    const double t = ov_time_total(&file_->vf, -1);
    return t > 0.0 ? t : 0.0;
}

double Ogg::TimeTell() {
    return open_ ? ov_time_tell(&file_->vf) : 0.0;
}

bool Ogg::TimeSeek(double seconds) {
    return open_ && ov_time_seek(&file_->vf, seconds) == 0;
}

std::int64_t Ogg::PcmTotal() {
    if (!open_) return 0;
    const ogg_int64_t n = ov_pcm_total(&file_->vf, -1);
    return n > 0 ? n : 0;
}

std::int64_t Ogg::PcmTell() {
    return open_ ? ov_pcm_tell(&file_->vf) : 0;
}

bool Ogg::PcmSeek(std::int64_t frame) {
    return open_ && ov_pcm_seek(&file_->vf, frame) == 0;
}

} // namespace VL4
