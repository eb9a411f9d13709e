#pragma once
// A static 3D model read from a mesh file: a tree of nodes in depth-first order, root first.
// Immutable once loaded; any number of players may share it.
#include "platform/mesh/MeshNode.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace VL4 {

class IGraphics;

class _Mesh {
public:
    // The only version read.
    static constexpr std::uint32_t kVersion = 17;

    _Mesh() = default;
    _Mesh(const _Mesh&) = delete;
    _Mesh& operator=(const _Mesh&) = delete;
    virtual ~_Mesh() = default;

    // Reads the path from the current package set. True for a loaded mesh and for a file that
    // begins with "VLMS" (a mesh without nodes); false when the file cannot be opened, is not
    // version 17, or is cut short or damaged anywhere.
    virtual bool Load(const std::shared_ptr<IGraphics>& graphics, const char* path);
    // Writes the mesh as a version-17 file that loads back the same (a mesh without nodes as
    // the tagged file). The file is replaced whole or not at all; false when it could not be.
    virtual bool Save(const char* path) const;

    const std::shared_ptr<IGraphics>& GetGraphics() const { return graphics_; }
    std::uint32_t GetNodeCount() const { return std::uint32_t(nodes_.size()); }
    const MeshNode* GetNode(std::uint32_t index) const {
        return index < nodes_.size() ? nodes_[index].get() : nullptr;
    }

private:
    bool ReadHeader(class EntryReader& reader, std::uint32_t* version);
    bool ReadTree(EntryReader& reader, std::uint32_t version);

    std::shared_ptr<IGraphics> graphics_;
    std::vector<std::unique_ptr<MeshNode>> nodes_;
};

} // namespace VL4
