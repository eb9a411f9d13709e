#pragma once
// The skin of a vertex block: per-vertex blend weights with four bone indices each, and the
// bones' names and offset matrices.
#include "platform/gfx/D3D9VertexBuffer.h"
#include "platform/mesh/AlignedMatrix.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VL4 {

class EntryReader;
class IGraphics;

class Skin {
public:
    // Three float weights and four byte-sized bone indices.
    static constexpr std::uint32_t kWeightBytes = 16;

    // False for a record that does not fit in what is left of the entry, or a buffer that
    // cannot be made.
    bool Load(IGraphics& graphics, EntryReader& reader, std::uint32_t version,
              std::uint32_t vertexCount);
    // The record as Load reads it, with the first weightCount weights; false (and nothing
    // written) when fewer are held.
    bool Save(std::vector<std::uint8_t>& out, std::uint32_t weightCount) const;
    // The weight count and that many weight records.
    bool WriteWeights(std::vector<std::uint8_t>& out, std::uint32_t count) const;

    std::uint32_t GetWeightCount() const { return std::uint32_t(weights_.size() / kWeightBytes); }
    const std::vector<std::uint8_t>& GetWeights() const { return weights_; }
    const std::shared_ptr<D3D9VertexBuffer>& GetWeightBuffer() const { return weightBuffer_; }
    std::uint32_t GetBoneCount() const { return std::uint32_t(boneNames_.size()); }
    const std::vector<std::string>& GetBoneNames() const { return boneNames_; }
    const std::vector<AlignedMatrix>& GetBoneMatrices() const { return boneMatrices_; }

private:
    std::vector<std::uint8_t> weights_;
    std::shared_ptr<D3D9VertexBuffer> weightBuffer_;
    std::vector<std::string> boneNames_;
    std::vector<AlignedMatrix> boneMatrices_;
};

} // namespace VL4
