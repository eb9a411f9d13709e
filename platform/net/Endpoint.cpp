#include "platform/net/Endpoint.h"

#include <cstring>

namespace VL4 {

void Endpoint::WriteRecord(uint8_t* out) const {
    std::memset(out, 0, kRecordSize);
    out[0] = static_cast<uint8_t>(kFamilyIPv4 & 0xFF);
    out[1] = static_cast<uint8_t>(kFamilyIPv4 >> 8);
    out[2] = static_cast<uint8_t>(port >> 8);
    out[3] = static_cast<uint8_t>(port & 0xFF);
    out[4] = static_cast<uint8_t>(address >> 24);
    out[5] = static_cast<uint8_t>(address >> 16);
    out[6] = static_cast<uint8_t>(address >> 8);
    out[7] = static_cast<uint8_t>(address);
}

bool Endpoint::ReadRecord(const uint8_t* in, Endpoint& out) {
    const uint16_t family = static_cast<uint16_t>(in[0] | (in[1] << 8));
    if (family != kFamilyIPv4) return false;
    out.port = static_cast<uint16_t>((in[2] << 8) | in[3]);
    out.address = (uint32_t(in[4]) << 24) | (uint32_t(in[5]) << 16) | (uint32_t(in[6]) << 8) |
                  uint32_t(in[7]);
    return true;
}

} // namespace VL4
