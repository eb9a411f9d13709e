#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>

namespace VL4 {

// An IPv4 peer address. On the wire it travels as the 28-byte socket-address record that
// Winsock lays out in memory: family (little-endian), port and address in network order,
// then 20 zero bytes.
struct Endpoint {
    static constexpr size_t kRecordSize = 28;
    static constexpr uint16_t kFamilyIPv4 = 2;

    uint32_t address = 0; // a.b.c.d as (a << 24) | (b << 16) | (c << 8) | d
    uint16_t port = 0;

    // Ordered by address, then port; equal when both are.
    auto operator<=>(const Endpoint&) const = default;

    static Endpoint Loopback(uint16_t port) { return Endpoint{0x7F000001u, port}; }

    void WriteRecord(uint8_t* out) const;
    // False (and `out` untouched) unless the record is an IPv4 one: nothing else can be
    // sent to by this transport.
    static bool ReadRecord(const uint8_t* in, Endpoint& out);
};

} // namespace VL4
