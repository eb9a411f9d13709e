/*
 * Turns a tree of mesh nodes into a mesh file's bytes, appending to one buffer in a single pass.
 * WriteMesh writes the header and the root's tail, then AppendChildren recurses, so a child's
 * whole subtree stands before its next sibling. The version changes only the node tails; blocks
 * and skins take the same form for every version.
 */
#include "tools/lib/MeshWriter.h"

#include "platform/files/ByteOrder.h"
#include "platform/mesh/EntryWriter.h"

namespace Tools {

using VL4::AppendFloats;
using VL4::AppendString;
using VL4::AppendZeros;

namespace {

using VL4::AppendU16LE;
using VL4::AppendU32LE;

void AppendSkin(std::vector<std::uint8_t>& out, const MeshSkinRecord& skin) {
    AppendU32LE(out, std::uint32_t(skin.weights.size()));
    for (const auto& w : skin.weights) {
        AppendFloats(out, w.weights, 3);
        out.insert(out.end(), w.bones, w.bones + 4);
    }
    AppendU32LE(out, std::uint32_t(skin.bones.size()));
    for (const auto& b : skin.bones) {
        AppendString(out, b.name);
        AppendFloats(out, b.matrix.data(), 16);
    }
}

// Only the flag is written beside the floats, no length, so a stream that is not empty must hold
// its floats for every vertex of the block.
void AppendStream(std::vector<std::uint8_t>& out, const std::vector<float>& values) {
    AppendU32LE(out, values.empty() ? 0 : 1);
    AppendFloats(out, values.data(), values.size());
}

void AppendBlock(std::vector<std::uint8_t>& out, const MeshBlockRecord& b) {
    out.push_back(b.flags);
    AppendFloats(out, b.vectorA, 3);
    AppendFloats(out, b.vectorB, 3);
    AppendFloats(out, b.centre, 3);
    AppendU32LE(out, b.carried);
    AppendU32LE(out, std::uint32_t(b.indices.size()));
    // The number of indices, not their values, picks the width: 65535 entries take 2 bytes each,
    // 65536 take 4. In the narrow form each value must itself fit in 16 bits.
    const bool wide = b.indices.size() > 65535;
    for (std::uint32_t i : b.indices) {
        if (wide)
            AppendU32LE(out, i);
        else
            AppendU16LE(out, std::uint16_t(i));
    }
    AppendU32LE(out, std::uint32_t(b.positions.size() / 3));
    // Drops an incomplete last vertex so the data matches the count: 10 floats give 3 vertices and
    // 9 floats.
    AppendFloats(out, b.positions.data(), b.positions.size() / 3 * 3);
    AppendU32LE(out, b.skippedCount);
    // Widened before the multiplication, which could wrap in 32 bits.
    AppendZeros(out, std::size_t(b.skippedCount) * 12);
    AppendU32LE(out, std::uint32_t(b.materials.size()));
    for (const auto& m : b.materials)
        AppendString(out, m);
    AppendU32LE(out, std::uint32_t(b.subsets.size()));
    for (const auto& s : b.subsets) {
        for (std::uint32_t v : {s.startIndex, s.minVertexIndex, s.vertexCount, s.primitiveCount,
                                std::uint32_t(s.entries.size())})
            AppendU32LE(out, v);
        for (std::uint32_t e : s.entries)
            AppendU32LE(out, e);
    }
    AppendU32LE(out, std::uint32_t(b.streamSets.size()));
    for (const auto& set : b.streamSets) {
        AppendStream(out, set.vectorsA);
        AppendStream(out, set.texCoords);
        AppendStream(out, set.vectorsC);
    }
    AppendU32LE(out, b.skin ? 1 : 0);
    if (b.skin) AppendSkin(out, *b.skin);
    AppendU32LE(out, b.trailing);
}

void AppendTail(std::vector<std::uint8_t>& out, const MeshNodeRecord& n, std::uint32_t version) {
    AppendString(out, n.name);
    AppendFloats(out, n.local.data(), 16);
    if (version >= 12) AppendU32LE(out, n.value);
    if (version >= 14) AppendU32LE(out, n.ignored);
}

// A leaf still writes its count of 0, and that ends the recursion.
void AppendChildren(std::vector<std::uint8_t>& out, const MeshNodeRecord& parent,
                    std::uint32_t version) {
    AppendU32LE(out, std::uint32_t(parent.children.size()));
    for (const auto& child : parent.children) {
        AppendU32LE(out, child.kind);
        AppendZeros(out, 11);
        AppendString(out, "");
        // A node of kind 2 without a block gets a default one, so the bytes that kind calls for
        // are still there.
        if (child.kind == 2) AppendBlock(out, child.block.value_or(MeshBlockRecord{}));
        AppendTail(out, child, version);
        AppendChildren(out, child, version);
    }
}

} // namespace

std::vector<std::uint8_t> WriteMesh(const MeshFile& mesh) {
    std::vector<std::uint8_t> out;
    AppendU32LE(out, mesh.version);
    AppendZeros(out, 4 + 1);
    AppendString(out, "");
    AppendZeros(out, 16 + 1 + 16 + 1);
    AppendString(out, "");
    AppendTail(out, mesh.root, mesh.version);
    AppendChildren(out, mesh.root, mesh.version);
    return out;
}

} // namespace Tools
