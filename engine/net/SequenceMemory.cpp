/*
 * Tells new sequence numbers from ones seen recently, dropping expired entries before each lookup
 * so that they neither count as repeats nor take up capacity.
 */
#include "engine/net/SequenceMemory.h"

namespace Tarn {

SequenceMemory::Result SequenceMemory::Remember(std::uint32_t sequence, std::uint32_t now) {
    std::lock_guard guard(lock_);
    for (auto it = seen_.begin(); it != seen_.end();) {
        if (now - it->second >= kLifetimeMs)
            it = seen_.erase(it);
        else
            ++it;
    }
    // A repeat does not renew the stored time, so a number's lifetime runs from when it was first
    // remembered.
    if (seen_.count(sequence)) return Result::Repeated;
    if (seen_.size() >= kCapacity) return Result::Full;
    seen_.emplace(sequence, now);
    return Result::New;
}

void SequenceMemory::Clear() {
    std::lock_guard guard(lock_);
    seen_.clear();
}

std::size_t SequenceMemory::Size() {
    std::lock_guard guard(lock_);
    return seen_.size();
}

} // namespace Tarn
