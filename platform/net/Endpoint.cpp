/*
 * Converts an endpoint to and from its wire record with explicit byte orders, whatever the host's
 * own order.
 */
#include "platform/net/Endpoint.h"

#include <cstring>

#include "platform/files/ByteOrder.h"

namespace VL4 {

void Endpoint::WriteRecord(uint8_t* out) const {
    // Clearing first gives the record its 20 trailing zeros.
    std::memset(out, 0, kRecordSize);
    StoreU16LE(out, kFamilyIPv4);
    StoreU16BE(out + 2, port);
    StoreU32BE(out + 4, address);
}

bool Endpoint::ReadRecord(const uint8_t* in, Endpoint& out) {
    if (LoadU16LE(in) != kFamilyIPv4) return false;
    out.port = LoadU16BE(in + 2);
    out.address = LoadU32BE(in + 4);
    return true;
}

} // namespace VL4
