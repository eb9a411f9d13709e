// The sequence numbers of reliable messages one peer sent lately, so that a repeated copy is
// acknowledged again but delivered once. Entries are forgotten 4097 ms after they were stored;
// forgetting happens before every lookup, so an old entry never hides a new message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace Tarn {

class SequenceMemory {
public:
    static constexpr std::uint32_t kLifetimeMs = 4097;
    // A peer that sends more distinct messages than this within the lifetime gets the excess
    // refused (not acknowledged, so a sound sender repeats it later) instead of growing the table.
    static constexpr std::size_t kCapacity = 1024;

    enum class Result { New, Repeated, Full };

    // Forgets what is old at `now`, then looks `sequence` up and stores it when it is new.
    Result Remember(std::uint32_t sequence, std::uint32_t now);
    void Clear();
    std::size_t Size();

private:
    std::mutex lock_;
    std::map<std::uint32_t, std::uint32_t> seen_; // sequence -> time stored
};

} // namespace Tarn
