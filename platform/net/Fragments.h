#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/net/Datagram.h"

namespace VL4 {

// Splitting of connect requests and replies into 512-byte fragments, and their reassembly
// into a payload buffer with a bit set of the fragments received (bit k of word k / 32).
class Fragments {
public:
    // ceil(total / 512), at least 1: an empty payload still travels as one fragment.
    static uint32_t CountFor(size_t total);
    // The fragments of a payload of `total` bytes (at most 65535), in index order.
    static std::vector<FragmentHeader> Split(size_t total);
    // Whether the fragment is exactly the one that Split gives for its index and total.
    static bool IsWellFormed(const FragmentHeader& fragment);

    // Sizes the buffer from the first fragment received and makes its bit set, with the bits
    // past the count already set so that "every word all ones" means complete.
    static void Begin(std::vector<uint32_t>& bits, std::vector<uint8_t>& bytes,
                      const FragmentHeader& first);
    // Stores one fragment's data; false, with nothing changed, when the payload was not begun
    // or the fragment does not belong to the payload that the first fragment announced.
    static bool Store(std::vector<uint32_t>& bits, std::vector<uint8_t>& bytes,
                      const FragmentHeader& fragment, const uint8_t* data);
    static bool IsComplete(const std::vector<uint32_t>& bits);
};

} // namespace VL4
