/*
 * Gives each address a bucket that starts full, refills with elapsed time and pays 1000
 * thousandths per allowed call.
 */
#include "platform/net/SourceRateLimiter.h"

#include <algorithm>

#include "platform/net/ClockStamp.h"

namespace VL4 {

// At least one source is kept, so a full table has an entry to evict.
SourceRateLimiter::SourceRateLimiter(uint32_t burst, uint32_t perSecond, size_t maxSources)
    : burst_(burst), perSecond_(perSecond), maxSources_(std::max<size_t>(maxSources, 1)) {}

bool SourceRateLimiter::Allow(uint32_t address, uint32_t nowMs) {
    std::lock_guard guard(lock_);
    auto it = buckets_.find(address);
    if (it == buckets_.end()) {
        if (buckets_.size() >= maxSources_)
            buckets_.erase(EarliestEntry(buckets_, [](const Bucket& b) { return b.lastMs; }));
        it = buckets_.emplace(address, Bucket{uint64_t(burst_) * 1000, nowMs}).first;
    }
    Bucket& b = it->second;
    // Unsigned subtraction survives the clock's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
    const uint32_t elapsed = nowMs - b.lastMs;
    b.lastMs = nowMs;
    // One token per 1000 / perSecond ms; elapsed * perSecond stays far inside 64 bits.
    b.milliTokens =
        std::min<uint64_t>(b.milliTokens + uint64_t(elapsed) * perSecond_, uint64_t(burst_) * 1000);
    // A refused call keeps its refill: at 512 per second an empty bucket holds 512 after 1 ms and
    // 1024 after 2, enough for one token.
    if (b.milliTokens < 1000) return false;
    b.milliTokens -= 1000;
    return true;
}

size_t SourceRateLimiter::SourceCount() const {
    std::lock_guard guard(lock_);
    return buckets_.size();
}

} // namespace VL4
