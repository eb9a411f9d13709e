#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace VL4 {

// Addresses that may not claim a child slot for a while, because a slot they held went stale.
// The table is capped: when it is full, the bars already over go first, then the one that
// ends soonest.
class BarredAddresses {
public:
    BarredAddresses(uint32_t barMs, size_t maxAddresses);

    void Clear();
    // Bars `address` from `now` for the bar's length.
    void Bar(uint32_t address, uint32_t now);
    bool IsBarred(uint32_t address, uint32_t now);

private:
    const uint32_t barMs_;
    const size_t maxAddresses_;
    std::mutex lock_;
    std::map<uint32_t, uint32_t> until_;
};

} // namespace VL4
