#pragma once
// The geometry of one mesh node: an index list, position and extra vertex streams, subsets
// (one draw each), the names of their materials and an optional skin.
#include "platform/gfx/D3D9IndexBuffer.h"
#include "platform/gfx/D3D9VertexBuffer.h"
#include "platform/mesh/Skin.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VL4 {

class EntryReader;
class IGraphics;
class IGraphicsContext;

// One indexed triangle-list draw.
struct MeshSubset {
    std::uint32_t startIndex = 0;
    std::uint32_t minVertexIndex = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t primitiveCount = 0;
    std::uint32_t entries[4] = {}; // the first is the material index
    std::uint32_t entryCount = 0;  // how many of them the file gave
    std::uint32_t MaterialIndex() const { return entries[0]; }
};

class MeshVertex {
public:
    // The three kinds of extra stream, in the order they follow the position stream.
    enum StreamKind { VectorA = 0, TexCoord = 1, VectorC = 2 };

    // False for a block that does not fit in what is left of the entry, a subset with more
    // than four entries, an index beyond the vertices, or a buffer that cannot be made.
    bool Load(IGraphics& graphics, EntryReader& reader, std::uint32_t version);
    // The block as Load reads it. The skipped records are left out and the streams of each
    // kind are written in the first sets, so the block reads back the same. False when a
    // buffer cannot be read back.
    bool Save(std::vector<std::uint8_t>& out) const;

    // Binding: each sets one buffer of the block on the context (nothing when it is absent).
    void SetIndexBuffer(IGraphicsContext& context) const;
    void SetPositionStream(IGraphicsContext& context, int stream) const;
    void SetVectorStreamA(IGraphicsContext& context, int stream, std::uint32_t index) const;
    void SetSkinStream(IGraphicsContext& context, int stream) const;
    void SetVectorStreamC(IGraphicsContext& context, int stream, std::uint32_t index) const;
    void SetTexCoordStream(IGraphicsContext& context, int stream, std::uint32_t index) const;

    // The stream of that kind and number; empty when there is none.
    std::shared_ptr<D3D9VertexBuffer> GetStream(StreamKind kind, std::uint32_t index) const;
    std::uint32_t GetStreamCount(StreamKind kind) const { return kindCount_[kind]; }
    const std::shared_ptr<D3D9VertexBuffer>& GetPositionBuffer() const { return streams_[0]; }
    const std::shared_ptr<D3D9IndexBuffer>& GetIndexBuffer() const { return indexBuffer_; }
    bool HasWideIndices() const { return wideIndices_; }

    std::uint8_t GetFlags() const { return flags_; }
    const float* GetCentre() const { return centre_; }
    std::uint32_t GetIndexCount() const { return indexCount_; }
    std::uint32_t GetVertexCount() const { return vertexCount_; }
    const std::vector<MeshSubset>& GetSubsets() const { return subsets_; }
    // Each ends in ".mat".
    const std::vector<std::string>& GetMaterialNames() const { return materialNames_; }
    const Skin* GetSkin() const { return skin_.get(); }
    std::uint32_t GetTrailingValue() const { return trailing_; }

private:
    bool ReadIndicesAndPositions(IGraphics& graphics, EntryReader& reader);
    bool ReadSubsets(EntryReader& reader);
    bool ReadStreamSets(IGraphics& graphics, EntryReader& reader);

    std::uint8_t flags_ = 0;
    float vectorA_[3] = {}, vectorB_[3] = {};
    float centre_[3] = {};
    std::uint32_t carried_ = 0;
    std::uint32_t indexCount_ = 0;
    bool wideIndices_ = false;
    std::shared_ptr<D3D9IndexBuffer> indexBuffer_;
    // Positions first (empty without vertices), then every stream of kind A, then of the
    // texture coordinates, then of kind C.
    std::vector<std::shared_ptr<D3D9VertexBuffer>> streams_{1};
    std::uint32_t kindStart_[3] = {1, 1, 1};
    std::uint32_t kindCount_[3] = {};
    std::uint32_t vertexCount_ = 0;
    std::vector<MeshSubset> subsets_;
    std::vector<std::string> materialNames_;
    std::uint32_t hasSkin_ = 0;
    std::unique_ptr<Skin> skin_;
    std::uint32_t trailing_ = 0;
};

} // namespace VL4
