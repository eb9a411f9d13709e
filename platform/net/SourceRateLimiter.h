#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace VL4 {

// A token bucket per source address for the datagrams that anybody may send and that make
// this node answer or keep state. The table of addresses is capped: when it is full the
// address heard from least recently makes room.
class SourceRateLimiter {
public:
    SourceRateLimiter(uint32_t burst, uint32_t perSecond, size_t maxSources);

    // Takes one token of `address` at `nowMs`; false when its bucket is empty.
    bool Allow(uint32_t address, uint32_t nowMs);
    size_t SourceCount() const;

private:
    struct Bucket {
        uint64_t milliTokens = 0; // thousandths of a token
        uint32_t lastMs = 0;
    };

    const uint32_t burst_;
    const uint32_t perSecond_;
    const size_t maxSources_;
    mutable std::mutex lock_;
    std::map<uint32_t, Bucket> buckets_;
};

} // namespace VL4
