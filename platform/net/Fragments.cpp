/*
 * Cuts a payload into numbered ranges and puts received ranges back together in a buffer that the
 * caller owns, along with its bit set. Begin must come before Store, and IsComplete reads only the
 * bits. Split and IsWellFormed apply the same arithmetic, so a change to one needs the other.
 */
#include "platform/net/Fragments.h"

#include <algorithm>
#include <cstring>

namespace VL4 {

uint32_t Fragments::CountFor(size_t total) {
    // Rounds up: 1025 bytes give 1536 / 512 = 3 fragments.
    const size_t count = (total + Datagram::kFragmentData - 1) / Datagram::kFragmentData;
    return static_cast<uint32_t>(std::max<size_t>(count, 1));
}

std::vector<FragmentHeader> Fragments::Split(size_t total) {
    std::vector<FragmentHeader> out;
    // The header's fields hold 16 bits. The largest payload, 65535 bytes, makes 128 fragments,
    // which still fit the 8-bit index and count.
    if (total > Datagram::kMaxPayload) return out;
    const uint32_t count = CountFor(total);
    out.reserve(count);
    for (uint32_t k = 0; k < count; ++k) {
        FragmentHeader f;
        f.offset = static_cast<uint16_t>(std::min<size_t>(Datagram::kFragmentData * k, total));
        f.end = static_cast<uint16_t>(std::min<size_t>(Datagram::kFragmentData * (k + 1), total));
        f.total = static_cast<uint16_t>(total);
        f.index = static_cast<uint8_t>(k);
        f.count = static_cast<uint8_t>(count);
        out.push_back(f);
    }
    return out;
}

bool Fragments::IsWellFormed(const FragmentHeader& f) {
    if (f.index >= f.count || f.offset > f.end || f.end > f.total) return false;
    if (f.count != CountFor(f.total)) return false;
    const size_t offset = Datagram::kFragmentData * f.index;
    const size_t end = std::min<size_t>(offset + Datagram::kFragmentData, f.total);
    return f.offset == offset && f.end == end;
}

void Fragments::Begin(std::vector<uint32_t>& bits, std::vector<uint8_t>& bytes,
                      const FragmentHeader& first) {
    bytes.assign(first.total, 0);
    const uint32_t count = first.count;
    bits.assign((count + 31) / 32, 0);
    // For 3 fragments the word starts as 0xFFFFFFF8, leaving bits 0 to 2 to be earned. A multiple
    // of 32 has no spare bits, and this formula would then mark a whole word as received.
    if (count % 32 != 0) bits.back() = ~((1u << (count % 32)) - 1u);
}

bool Fragments::Store(std::vector<uint32_t>& bits, std::vector<uint8_t>& bytes,
                      const FragmentHeader& f, const uint8_t* data) {
    if (bits.empty() || !IsWellFormed(f)) return false;
    // Same payload as the first fragment: same total (the buffer's size) and count.
    if (f.total != bytes.size() || (uint32_t(f.count) + 31) / 32 != bits.size()) return false;
    if (f.end > bytes.size()) return false;
    if (f.end > f.offset) std::memcpy(bytes.data() + f.offset, data, f.end - f.offset);
    // A repeated fragment sets the same bit again, so duplicates do not upset completion.
    bits[f.index / 32] |= 1u << (f.index % 32);
    return true;
}

bool Fragments::IsComplete(const std::vector<uint32_t>& bits) {
    // all_of is true for an empty range, so a payload not yet begun would otherwise count as
    // complete.
    if (bits.empty()) return false;
    return std::all_of(bits.begin(), bits.end(), [](uint32_t w) { return w == 0xFFFFFFFFu; });
}

} // namespace VL4
