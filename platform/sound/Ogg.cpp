#include "platform/sound/Ogg.h"

#include "platform/files/SeekOrigin.h"
#include "platform/sound/VorbisHeaderCheck.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>
#include <limits>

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
bool HeadersDecodable(const OggVorbis_File& vf, SoundStream& source) {
    const std::uint32_t resume = source.Tell();
    bool sound = vf.links >= 1;
    for (int i = 0; sound && i < vf.links; ++i) {
        const ogg_int64_t at = vf.offsets ? vf.offsets[i] : 0;
        sound = at >= 0 && at <= std::numeric_limits<std::int32_t>::max() &&
                CheckVorbisHeadersAt(source, static_cast<std::uint32_t>(at));
    }
    return source.Seek(static_cast<std::int32_t>(resume), kSeekBegin) >= 0 && sound;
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
    channels_ = 0;
    rate_ = 0;
}

bool Ogg::Open(const std::string& name, const PackageSet* packages) {
    return Open(OpenSoundStream(name, packages));
}

bool Ogg::Open(std::unique_ptr<SoundStream> stream) {
    Close();
    if (!stream) return false;
    file_ = std::make_unique<File>();
    const ov_callbacks callbacks = {ReadCallback, SeekCallback, CloseCallback, TellCallback};
    SoundStream* source = stream.release();
    if (ov_open_callbacks(source, &file_->vf, nullptr, 0, callbacks) != 0) {
        // On failure the library leaves the source to us.
        delete source;
        file_.reset();
        return false;
    }
    const vorbis_info* info = ov_info(&file_->vf, -1);
    if (!info || info->channels < 1 || info->channels > 2 || info->rate <= 0 ||
        !HeadersDecodable(file_->vf, *source)) {
        // The ring and the static buffers take one or two channels only.
        ov_clear(&file_->vf);
        file_.reset();
        return false;
    }
    channels_ = info->channels;
    rate_ = static_cast<std::uint32_t>(info->rate);
    open_ = true;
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
