#pragma once
// The node players of a mesh player: plain nodes that only carry a world matrix, nodes that
// draw a vertex block, and skinned nodes whose bones follow a take player's nodes.
#include "platform/gfx/D3D9InputLayout.h"
#include "platform/gfx/D3D9PixelShader.h"
#include "platform/gfx/D3D9VertexShader.h"
#include "platform/gfx/IRender.h"
#include "platform/mesh/AlignedMatrix.h"
#include "platform/mesh/IMaterial.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace VL4 {

class MeshNode;
class TakePlayer;

class MeshPlayerNode {
public:
    MeshPlayerNode();
    virtual ~MeshPlayerNode() = default;
    MeshPlayerNode(const MeshPlayerNode&) = delete;
    MeshPlayerNode& operator=(const MeshPlayerNode&) = delete;

    // world := local x parent's world; parents are updated first.
    virtual void UpdateMatrix();

    void Set(const MeshNode* node, MeshPlayerNode* parent, std::uint32_t index) {
        meshNode_ = node;
        parent_ = parent;
        index_ = index;
    }
    const MeshNode* GetMeshNode() const { return meshNode_; }
    MeshPlayerNode* GetParent() const { return parent_; }
    std::uint32_t GetIndex() const { return index_; }
    float* GetWorld() { return world_.m; }
    const float* GetWorld() const { return world_.m; }

protected:
    AlignedMatrix world_;
    const MeshNode* meshNode_ = nullptr;
    MeshPlayerNode* parent_ = nullptr;
    std::uint32_t index_ = 0;
};

class MeshVertexNode : public MeshPlayerNode, public IRender {
public:
    MeshVertexNode(std::shared_ptr<D3D9InputLayout> layout,
                   std::shared_ptr<D3D9VertexShader> vertexShader,
                   std::shared_ptr<D3D9PixelShader> pixelShader)
        : inputLayout_(std::move(layout)), vertexShader_(std::move(vertexShader)),
          pixelShader_(std::move(pixelShader)) {}

    void Render(IGraphicsContext& context) override;
    void RenderTransformed(IGraphicsContext& context, const float* parent) override;
    // Binds the block's buffers and draws its subsets with the current programs.
    virtual void DrawPrimitives(IGraphicsContext& context);

    const std::shared_ptr<D3D9VertexShader>& GetVertexShader() const { return vertexShader_; }
    const std::shared_ptr<D3D9PixelShader>& GetPixelShader() const { return pixelShader_; }
    const std::shared_ptr<D3D9InputLayout>& GetInputLayout() const { return inputLayout_; }
    // One per subset; an empty one draws nothing.
    std::vector<std::shared_ptr<IMaterial>>& Materials() { return materials_; }

protected:
    // True when the block has what the programs read: indices, positions and texture
    // coordinates for every vertex.
    virtual bool CanDraw() const;
    virtual void BindSkin(IGraphicsContext&) {}

private:
    void Draw(IGraphicsContext& context, const float* world);

    std::shared_ptr<D3D9InputLayout> inputLayout_;
    std::shared_ptr<D3D9VertexShader> vertexShader_;
    std::shared_ptr<D3D9PixelShader> pixelShader_;
    std::vector<std::shared_ptr<IMaterial>> materials_;
};

class SkinMeshNode : public MeshVertexNode {
public:
    // The skinning program reads this many bone matrices.
    static constexpr std::uint32_t kMaxBones = 40;

    using MeshVertexNode::MeshVertexNode;

    // Each bone follows the take player's node of its name, or stands at its own offset
    // matrix when the take has no such node. The take player must outlive the binding; when
    // it makes its nodes again the bones fall back to their offsets until bound anew.
    void BindTakePlayer(const TakePlayer* player);
    // The world matrix, then palette[b] := transpose(offset[b] x source[b]).
    void UpdateMatrix() override;

    std::uint32_t GetBoneCount() const { return boneCount_; }
    const float* GetPalette() const { return palette_.empty() ? nullptr : palette_[0].m; }

protected:
    bool CanDraw() const override;
    void BindSkin(IGraphicsContext& context) override;

private:
    std::uint32_t boneCount_ = 0;
    std::vector<const float*> sources_;
    std::vector<AlignedMatrix> palette_;
    const TakePlayer* takePlayer_ = nullptr;
    std::uint32_t generation_ = 0;
};

} // namespace VL4
