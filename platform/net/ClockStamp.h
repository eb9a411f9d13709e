#pragma once

#include <cstdint>

namespace VL4 {

// Millisecond stamps of INetClock wrap at 2^32: of two stamps less than 2^31 ms apart, the
// earlier is the one from which the other lies ahead.
inline bool IsEarlier(uint32_t stamp, uint32_t other) {
    return static_cast<int32_t>(stamp - other) < 0;
}

// The entry of a non-empty map whose stamp, as `stampOf(value)` gives it, is the earliest: the
// one that a capped table gives up to make room.
template <class Map, class StampOf> auto EarliestEntry(Map& table, StampOf stampOf) {
    auto earliest = table.begin();
    for (auto it = table.begin(); it != table.end(); ++it)
        if (IsEarlier(stampOf(it->second), stampOf(earliest->second))) earliest = it;
    return earliest;
}

} // namespace VL4
