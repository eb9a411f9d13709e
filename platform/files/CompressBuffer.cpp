#include "platform/files/CompressBuffer.h"

#include <zlib.h>

#include <algorithm>
#include <new>

namespace VL4 {
namespace {

// zlib takes its input through a non-const pointer but never writes through it.
void SetInput(z_stream& stream, const void* source, uint32_t size) {
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(source));
    stream.avail_in = size;
}

void SetOutput(z_stream& stream, void* destination, uint32_t capacity) {
    stream.next_out = static_cast<Bytef*>(destination);
    stream.avail_out = capacity;
}

// Setting up deflate allocates about a quarter of a megabyte, which costs more than compressing
// the small messages and tables that most callers pass; each thread keeps one stream and resets it.
class ThreadDeflater {
public:
    ThreadDeflater() { ready_ = deflateInit(&stream_, Z_DEFAULT_COMPRESSION) == Z_OK; }
    ~ThreadDeflater() {
        if (ready_) deflateEnd(&stream_);
    }
    ThreadDeflater(const ThreadDeflater&) = delete;
    ThreadDeflater& operator=(const ThreadDeflater&) = delete;

    // A stream at the start of a new zlib stream, or null when zlib could not set one up.
    z_stream* Fresh() {
        if (ready_ && deflateReset(&stream_) == Z_OK) return &stream_;
        if (ready_) deflateEnd(&stream_);
        stream_ = z_stream{};
        ready_ = deflateInit(&stream_, Z_DEFAULT_COMPRESSION) == Z_OK;
        return ready_ ? &stream_ : nullptr;
    }

private:
    z_stream stream_{};
    bool ready_ = false;
};

// Setting up inflate allocates its state and, once bytes come out, a 32 KiB window; for the
// small messages most callers expand that costs more than the expansion. Each thread keeps one
// stream and resets it, which also clears whatever a damaged stream left in it.
class ThreadInflater {
public:
    ThreadInflater() { ready_ = inflateInit(&stream_) == Z_OK; }
    ~ThreadInflater() {
        if (ready_) inflateEnd(&stream_);
    }
    ThreadInflater(const ThreadInflater&) = delete;
    ThreadInflater& operator=(const ThreadInflater&) = delete;

    z_stream* Fresh() {
        if (ready_ && inflateReset(&stream_) == Z_OK) return &stream_;
        if (ready_) inflateEnd(&stream_);
        stream_ = z_stream{};
        ready_ = inflateInit(&stream_) == Z_OK;
        return ready_ ? &stream_ : nullptr;
    }

private:
    z_stream stream_{};
    bool ready_ = false;
};

z_stream* FreshInflater() {
    thread_local ThreadInflater inflater;
    return inflater.Fresh();
}

} // namespace

uint32_t CompressBuffer(const void* source, uint32_t sourceSize, void* destination,
                        uint32_t destinationCapacity) {
    if ((source == nullptr && sourceSize != 0) || destination == nullptr) return 0;
    thread_local ThreadDeflater deflater;
    z_stream* stream = deflater.Fresh();
    if (stream == nullptr) return 0;
    SetInput(*stream, source, sourceSize);
    SetOutput(*stream, destination, destinationCapacity);
    // With Z_FINISH anything short of Z_STREAM_END means the destination ran out of room.
    const int result = deflate(stream, Z_FINISH);
    if (result != Z_STREAM_END) return 0;
    return static_cast<uint32_t>(stream->total_out);
}

uint32_t UncompressBuffer(const void* source, uint32_t sourceSize, void* destination,
                          uint32_t destinationCapacity) {
    if (source == nullptr || sourceSize == 0 || (destination == nullptr && destinationCapacity))
        return 0;
    z_stream* stream = FreshInflater();
    if (stream == nullptr) return 0;
    SetInput(*stream, source, sourceSize);
    SetOutput(*stream, destination, destinationCapacity);
    const int result = inflate(stream, Z_NO_FLUSH);
    const uint32_t produced = static_cast<uint32_t>(stream->total_out);
    const uint32_t leftOver = stream->avail_in;
    // A stream that stops early (input used up, room left in the output) would otherwise pass as
    // a shorter result; only a stream that ends exactly at the end of the input is accepted.
    if (result != Z_STREAM_END || leftOver != 0) return 0;
    return produced;
}

bool UncompressGrowing(const void* source, uint32_t sourceSize, uint32_t limit,
                       std::vector<uint8_t>& out, InflateEnd end, bool* outOfMemory) {
    bool noMemory = false;
    if (outOfMemory == nullptr) outOfMemory = &noMemory;
    *outOfMemory = false;
    out.clear();
    if (source == nullptr || sourceSize == 0) return false;
    z_stream* fresh = FreshInflater();
    if (fresh == nullptr) {
        // zlib sets a stream up with our own library's version: only memory can fail it.
        *outOfMemory = true;
        return false;
    }
    z_stream& stream = *fresh;
    SetInput(stream, source, sourceSize);
    constexpr size_t kFirstPiece = 64u << 10;
    size_t produced = 0;
    bool ended = false, failed = false;
    try {
        for (;;) {
            if (produced == out.size()) {
                if (out.size() >= limit) {
                    // Full to the limit: the stream may only end here, with no byte more.
                    Bytef probe = 0;
                    stream.next_out = &probe;
                    stream.avail_out = 1;
                    const int result = inflate(&stream, Z_NO_FLUSH);
                    ended = result == Z_STREAM_END && stream.avail_out == 1;
                    failed = !ended;
                    break;
                }
                out.resize(std::min<size_t>(limit, std::max(out.size() * 2, kFirstPiece)));
            }
            stream.next_out = out.data() + produced;
            stream.avail_out = static_cast<uInt>(out.size() - produced);
            const int result = inflate(&stream, Z_NO_FLUSH);
            produced = out.size() - stream.avail_out;
            if (result == Z_STREAM_END) {
                ended = true;
                break;
            }
            if (result != Z_OK && result != Z_BUF_ERROR) {
                // The window inflate allocates once bytes come out.
                *outOfMemory = result == Z_MEM_ERROR;
                failed = true;
                break;
            }
            // Room left means inflate ran out of input before the stream ended.
            if (stream.avail_out > 0) break;
        }
    } catch (const std::bad_alloc&) {
        *outOfMemory = true;
        failed = true;
    }
    const bool leftOver = stream.avail_in != 0;
    const bool ok = !failed && (end == InflateEnd::Exact ? ended && !leftOver
                                                        : ended || produced < limit);
    out.resize(ok ? produced : 0);
    return ok;
}

} // namespace VL4
