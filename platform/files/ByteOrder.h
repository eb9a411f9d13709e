#pragma once

#include <cstdint>
#include <vector>

// Every stored format the system reads (packages, images, sounds, replays, table streams,
// datagrams) keeps its integers little-endian whatever the host: fields are assembled byte by
// byte so neither alignment nor the host's order can change what a file means.
namespace VL4 {

inline std::uint16_t LoadU16LE(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t LoadU32LE(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

inline std::int16_t LoadS16LE(const std::uint8_t* p) {
    return static_cast<std::int16_t>(LoadU16LE(p));
}

inline std::int32_t LoadS32LE(const std::uint8_t* p) {
    return static_cast<std::int32_t>(LoadU32LE(p));
}

inline std::uint64_t LoadU64LE(const std::uint8_t* p) {
    return std::uint64_t(LoadU32LE(p)) | std::uint64_t(LoadU32LE(p + 4)) << 32;
}

inline void StoreU16LE(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void StoreU32LE(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void StoreU64LE(std::uint8_t* p, std::uint64_t v) {
    StoreU32LE(p, static_cast<std::uint32_t>(v));
    StoreU32LE(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// Network order, for the port and address inside socket-address records.
inline std::uint16_t LoadU16BE(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

inline std::uint32_t LoadU32BE(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}

inline void StoreU16BE(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

inline void StoreU32BE(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Writers that build a stored format as a growing byte list add each field at its end.
inline void AppendU16LE(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void AppendU32LE(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

} // namespace VL4
