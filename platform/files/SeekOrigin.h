#pragma once

#include <cstdint>
#include <optional>

namespace VL4 {

// The origins every seekable stream of the system takes, with the C library's numbering
// (begin 0, current 1, end 2), which scripts and the document library pass through unchanged.
enum SeekOrigin : int {
    kSeekBegin = 0,
    kSeekCurrent = 1,
    kSeekEnd = 2,
};

inline bool IsSeekOrigin(int origin) {
    return origin == kSeekBegin || origin == kSeekCurrent || origin == kSeekEnd;
}

// The absolute position that `offset` from `origin` names in a stream now at `current` and
// `size` bytes long; nothing for an origin outside the three. Whether the result lies inside the
// stream is the caller's rule, since streams differ on seeking past the end.
inline std::optional<std::int64_t> SeekTarget(int origin, std::int64_t offset,
                                              std::int64_t current, std::int64_t size) {
    switch (origin) {
    case kSeekBegin:
        return offset;
    case kSeekCurrent:
        return current + offset;
    case kSeekEnd:
        return size + offset;
    default:
        return std::nullopt;
    }
}

} // namespace VL4
