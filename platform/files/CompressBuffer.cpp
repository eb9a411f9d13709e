#include "platform/files/CompressBuffer.h"

#include <zlib.h>

namespace VL4 {

uint32_t CompressBuffer(const void* source, uint32_t sourceSize, void* destination,
                        uint32_t destinationCapacity) {
    if ((source == nullptr && sourceSize != 0) || destination == nullptr) return 0;
    z_stream stream{};
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) return 0;
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(source));
    stream.avail_in = sourceSize;
    stream.next_out = static_cast<Bytef*>(destination);
    stream.avail_out = destinationCapacity;
    // With Z_FINISH anything short of Z_STREAM_END means the destination ran out of room.
    const int result = deflate(&stream, Z_FINISH);
    const uint32_t written = static_cast<uint32_t>(stream.total_out);
    const bool closed = deflateEnd(&stream) == Z_OK;
    if (result != Z_STREAM_END || !closed) return 0;
    return written;
}

uint32_t UncompressBuffer(const void* source, uint32_t sourceSize, void* destination,
                          uint32_t destinationCapacity) {
    if (source == nullptr || sourceSize == 0 || (destination == nullptr && destinationCapacity))
        return 0;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return 0;
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(source));
    stream.avail_in = sourceSize;
    stream.next_out = static_cast<Bytef*>(destination);
    stream.avail_out = destinationCapacity;
    const int result = inflate(&stream, Z_NO_FLUSH);
    const uint32_t produced = static_cast<uint32_t>(stream.total_out);
    const uint32_t leftOver = stream.avail_in;
    const bool closed = inflateEnd(&stream) == Z_OK;
    // A stream that stops early (input used up, room left in the output) would otherwise pass as
    // a shorter result; only a stream that ends exactly at the end of the input is accepted.
    if (result != Z_STREAM_END || leftOver != 0 || !closed) return 0;
    return produced;
}

} // namespace VL4
