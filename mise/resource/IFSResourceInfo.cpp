/*
 * Holds a mesh's points and indices and moves them to and from a document stream. Each array is
 * stored as a 32-bit count followed by its elements, points first. Resizing changes both arrays or
 * neither, while loading replaces the old contents as it reads.
 */
#include "mise/resource/IFSResourceInfo.h"

#include "mise/binder/RecordIO.h"
#include "mise/model/ClassNames.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace Mise {
namespace {

constexpr std::uint32_t PointBytes = 12;
// Elements reserved ahead of a read when the stream cannot tell how much it holds: a damaged
// count then costs no more memory than the elements that are really there.
constexpr std::uint32_t BlindReserve = 4096;

// Limits the reservation to what the stream can still supply: a count of 1000000 with 120 bytes
// left and 12 bytes per item reserves 10. This only sizes the memory; the caller's loop still runs
// to the full count and fails where the data ends.
std::uint32_t ReserveFor(IFileIO* io, std::uint32_t count, std::uint32_t itemBytes) {
    const auto left = RemainingBytes(io);
    const std::uint64_t fits = left ? *left / itemBytes : BlindReserve;
    return std::uint32_t(std::min<std::uint64_t>(count, fits));
}

} // namespace

Binder<IFSResourceInfo>& IFSResourceInfo::StaticBinder() {
    static Binder<IFSResourceInfo> binder(
        std::string(Names::IFSResourceInfo.name), Names::IFSResourceInfo.Alias(),
        [](TMemBinder<IFSResourceInfo>& t) { RegisterInfoValues(t); });
    return binder;
}

bool IFSResourceInfo::QueryInterface(const std::type_info& type, void** out) {
    return QueryOwnThenBase<IFSResourceInfo, BaseSerializable>(this, type, out);
}

// Clearing keeps the vectors' capacity, so a later load can reuse that memory.
bool IFSResourceInfo::ReleaseResource() {
    points.clear();
    indices.clear();
    return true;
}

bool IFSResourceInfo::Resize(int pointCount, int indexCount) {
    if (pointCount < 0 || indexCount < 0 || pointCount > kMaxCount || indexCount > kMaxCount)
        return false;
    try {
        // Built aside, so that a failed allocation leaves both arrays as they were.
        std::vector<Point> newPoints(static_cast<std::size_t>(pointCount));
        // The shorter length decides: going from 5 points to 3 copies the first 3, and going to 8
        // copies all 5 and leaves the last 3 at zero.
        std::copy_n(points.begin(), std::min(points.size(), newPoints.size()), newPoints.begin());
        std::vector<std::uint32_t> newIndices(static_cast<std::size_t>(indexCount), 0u);
        std::copy_n(indices.begin(), std::min(indices.size(), newIndices.size()),
                    newIndices.begin());
        // Swapping allocates nothing, so once both new arrays exist the two change together.
        // Moving a swap above the second allocation would break that.
        points.swap(newPoints);
        indices.swap(newIndices);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

bool IFSResourceInfo::SaveExtras(IFileIO* io) {
    // The stored counts have 32 bits. The arrays are public and loading does not apply kMaxCount,
    // so that cap does not bound them here.
    if (points.size() > UINT32_MAX || indices.size() > UINT32_MAX) return false;
    if (!WriteU32(io, std::uint32_t(points.size()))) return false;
    for (const Point& p : points)
        if (!WriteExact(io, &p.x, 4) || !WriteExact(io, &p.y, 4) || !WriteExact(io, &p.z, 4))
            return false;
    if (!WriteU32(io, std::uint32_t(indices.size()))) return false;
    for (std::uint32_t index : indices)
        if (!WriteU32(io, index)) return false;
    return true;
}

bool IFSResourceInfo::LoadExtras(IFileIO* io) {
    std::uint32_t count = 0;
    // Read before the arrays are cleared, so a stream without even a point count leaves the old
    // mesh in place.
    if (!ReadU32(io, count)) return false;
    points.clear();
    indices.clear();
    points.reserve(ReserveFor(io, count, PointBytes));
    for (std::uint32_t i = 0; i < count; ++i) {
        Point p;
        if (!ReadExact(io, &p.x, 4) || !ReadExact(io, &p.y, 4) || !ReadExact(io, &p.z, 4))
            return false;
        points.push_back(p);
    }
    if (!ReadU32(io, count)) return false;
    // The remaining bytes are asked for again, because the points have been consumed since the
    // first reservation.
    indices.reserve(ReserveFor(io, count, 4));
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t index = 0;
        if (!ReadU32(io, index)) return false;
        indices.push_back(index);
    }
    return true;
}

} // namespace Mise
