/*
 * Reads and writes one node record of a mesh tree. The root is just the tail of a record, while a
 * child puts its kind, skipped bytes and an optional vertex block in front of that same tail, so
 * both directions share the tail code. Loading a geometry node also loads its materials.
 */
#include "platform/mesh/MeshNode.h"

#include "platform/gfx/IGraphics.h"
#include "platform/files/ByteOrder.h"
#include "platform/mesh/EntryReader.h"
#include "platform/mesh/EntryWriter.h"

namespace VL4 {

bool MeshNode::ReadTail(EntryReader& reader, std::uint32_t version) {
    if (!reader.String(name_) || !reader.Floats(local_.m, 16)) return false;
    // Versions below 12 end after the matrix, 12 and 13 add one word, and 14 onwards adds a second
    // that is read and dropped.
    if (version >= 12 && !reader.U32(&value_)) return false;
    std::uint32_t ignored;
    return version < 14 || reader.U32(&ignored);
}

bool MeshNode::LoadRoot(EntryReader& reader, std::uint32_t version) {
    return ReadTail(reader, version);
}

bool MeshNode::Load(IGraphics& graphics, EntryReader& reader, std::uint32_t version) {
    std::uint32_t kind;
    std::string ignored;
    if (!reader.U32(&kind) || !reader.Skip(11) || !reader.String(ignored)) return false;
    if (kind == kGeometryKind) {
        vertex_ = std::make_unique<MeshVertex>();
        if (!vertex_->Load(graphics, reader, version)) return false;
    }
    if (!ReadTail(reader, version)) return false;
    if (!vertex_) return true;
    const auto& names = vertex_->GetMaterialNames();
    materials_.resize(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The slot is filled even if the file fails to load, so materials_ stays parallel to the
        // block's names and a subset's material index fits both. A missing material does not fail
        // the node.
        materials_[i] = std::make_shared<Material>();
        if (materials_[i]->LoadFile(names[i].c_str()))
            materials_[i]->LoadTextures(graphics, nullptr);
    }
    return true;
}

void MeshNode::SaveRoot(std::vector<std::uint8_t>& out) const {
    AppendString(out, name_);
    AppendFloats(out, local_.m, 16);
    AppendU32LE(out, value_);
    AppendU32LE(out, 0); // the ignored word
}

bool MeshNode::Save(std::vector<std::uint8_t>& out) const {
    AppendU32LE(out, vertex_ ? kGeometryKind : 0);
    AppendZeros(out, 11);
    AppendString(out, {});
    if (vertex_ && !vertex_->Save(out)) return false;
    SaveRoot(out);
    return true;
}

} // namespace VL4
