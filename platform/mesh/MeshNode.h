#pragma once
// One node of a mesh's tree: its local matrix, name and, for geometry nodes, the vertex block
// with the materials its names lead to.
#include "platform/mesh/AlignedMatrix.h"
#include "platform/mesh/Material.h"
#include "platform/mesh/MeshVertex.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VL4 {

class EntryReader;
class IGraphics;

class MeshNode {
public:
    // The record kind that carries a vertex block.
    static constexpr std::uint32_t kGeometryKind = 2;
    // The fewest bytes a child record can take, with its own child count.
    static constexpr std::uint32_t kMinRecordBytes = 4 + 11 + 4 + 4 + 64 + 4 + 4 + 4;

    // A child record: kind, skipped fields, the vertex block of a geometry node, name, matrix
    // and the version-dependent words; then the block's materials are loaded.
    bool Load(IGraphics& graphics, EntryReader& reader, std::uint32_t version);
    // The root's record: name, matrix and the version-dependent words.
    bool LoadRoot(EntryReader& reader, std::uint32_t version);
    // The records as Load and LoadRoot read them in a version-17 file: a node with a block is
    // written as a geometry node, any other as kind 0. False when the block cannot be read
    // back from its buffers.
    bool Save(std::vector<std::uint8_t>& out) const;
    void SaveRoot(std::vector<std::uint8_t>& out) const;
    void SetParent(MeshNode* parent) { parent_ = parent; }
    void SetIndex(std::uint32_t index) { index_ = index; }

    const float* GetLocalMatrix() const { return local_.m; }
    std::uint32_t GetIndex() const { return index_; }
    MeshNode* GetParent() const { return parent_; }
    std::uint32_t GetValue() const { return value_; }
    const std::string& GetName() const { return name_; }
    const MeshVertex* GetVertex() const { return vertex_.get(); }
    // One per material name of the block; a material whose file did not load is empty.
    const std::vector<std::shared_ptr<Material>>& GetMaterials() const { return materials_; }

private:
    bool ReadTail(EntryReader& reader, std::uint32_t version);

    AlignedMatrix local_{};
    std::uint32_t index_ = 0;
    MeshNode* parent_ = nullptr;
    std::uint32_t value_ = 0;
    std::string name_;
    std::unique_ptr<MeshVertex> vertex_;
    std::vector<std::shared_ptr<Material>> materials_;
};

} // namespace VL4
