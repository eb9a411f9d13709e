/*
 * Serialises a take into one byte vector: the motion count, names and values, then the durations
 * as a run of their own, then the node tree. The tree goes depth first, a node's name, flag and
 * curves coming before its children.
 */
#include "tools/lib/TakeWriter.h"

#include "platform/files/ByteOrder.h"
#include "platform/mesh/EntryWriter.h"

namespace Tools {

using VL4::AppendFloats;
using VL4::AppendString;

namespace {

using VL4::AppendU32LE;

// `floats` is how many of a value's four floats are written: 3 leaves w out, 4 keeps it for
// rotations.
void AppendCurve(std::vector<std::uint8_t>& out, const TakeCurveRecord& c, std::size_t floats) {
    AppendU32LE(out, std::uint32_t(c.times.size()));
    for (std::uint32_t t : c.times)
        AppendU32LE(out, t);
    AppendU32LE(out, std::uint32_t(c.values.size()));
    for (const auto& v : c.values)
        AppendFloats(out, v.data(), floats);
}

void AppendChildren(std::vector<std::uint8_t>& out, const TakeNodeRecord& parent) {
    // A leaf writes a count of 0, which ends the recursion.
    AppendU32LE(out, std::uint32_t(parent.children.size()));
    for (const auto& child : parent.children) {
        AppendString(out, child.name);
        out.push_back(child.hasCurves ? 1 : 0);
        if (child.hasCurves)
            for (const auto& m : child.motions) {
                AppendCurve(out, m.translation, 3);
                AppendCurve(out, m.rotation, 4);
                AppendCurve(out, m.scale, 3);
            }
        AppendChildren(out, child);
    }
}

} // namespace

std::vector<std::uint8_t> WriteTake(const TakeFile& take) {
    std::vector<std::uint8_t> out;
    AppendU32LE(out, std::uint32_t(take.motions.size()));
    for (const auto& m : take.motions) {
        AppendString(out, m.name);
        AppendU32LE(out, m.value);
    }
    for (const auto& m : take.motions)
        AppendU32LE(out, m.duration);
    // The root's flag is written but its curves are not, since AppendChildren writes curves for
    // children alone.
    AppendString(out, take.root.name);
    out.push_back(take.root.hasCurves ? 1 : 0);
    AppendChildren(out, take.root);
    return out;
}

} // namespace Tools
