/*
 * Serialises one MaterialFile to bytes, its version alone deciding which members are stored and in
 * what form.
 */
#include "tools/lib/MaterialWriter.h"

#include "platform/files/ByteOrder.h"
#include "platform/mesh/EntryWriter.h"

#include <cmath>

namespace Tools {

using VL4::AppendFloats;
using VL4::AppendString;

std::vector<std::uint8_t> WriteMaterial(const MaterialFile& m) {
    std::vector<std::uint8_t> out;
    VL4::AppendU32LE(out, m.version);
    VL4::AppendU32LE(out, m.skipped[0]);
    VL4::AppendU32LE(out, m.skipped[1]);
    if (m.version >= 12) {
        for (int i = 0; i < (m.version >= 15 ? 5 : 4); ++i)
            AppendString(out, m.names[i]);
    } else {
        AppendString(out, m.names[1]);
    }
    if (m.version >= 14) {
        AppendFloats(out, m.parameters, 16);
    } else if (m.version == 13) {
        for (float p : m.parameters) {
            // Rounds half away from zero: 0.5 gives 127.5 and is stored as 128. The clamp comes
            // before the cast because converting an out-of-range float to a byte is undefined.
            const float scaled = std::round(p * 255.0f);
            out.push_back(std::uint8_t(scaled < 0 ? 0 : scaled > 255 ? 255 : scaled));
        }
    }
    if (m.version >= 16)
        for (std::uint32_t v : m.values)
            VL4::AppendU32LE(out, v);
    if (m.version >= 17) VL4::AppendU32LE(out, m.lastValue);
    return out;
}

} // namespace Tools
