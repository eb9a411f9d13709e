/*
 * Computes the world matrices of a mesh player's nodes and draws their vertex blocks. Drawing sets
 * the transposed world matrix and the programs, then binds streams and issues one call per usable
 * subset. Skinned nodes add a bone palette, which BindTakePlayer sizes and UpdateMatrix fills, so
 * both must run before a draw. Bone sources are raw pointers into the take player's nodes or the
 * skin, and a generation number tells when the former have been replaced.
 */
#include "platform/mesh/MeshPlayerNode.h"

#include "platform/gfx/IGraphicsContext.h"
#include "platform/gfx/Matrix4.h"
#include "platform/mesh/MeshNode.h"
#include "platform/mesh/TakePlayer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace VL4 {

MeshPlayerNode::MeshPlayerNode() {
    Matrix4::Identity(world_.m);
}

void MeshPlayerNode::UpdateMatrix() {
    // A node without a mesh node or parent keeps its matrix. This is the root's case, whose world
    // is written from outside.
    if (meshNode_ && parent_)
        Matrix4::Multiply(meshNode_->GetLocalMatrix(), parent_->world_.m, world_.m);
}

void MeshVertexNode::Render(IGraphicsContext& context) {
    Draw(context, world_.m);
}

void MeshVertexNode::RenderTransformed(IGraphicsContext& context, const float* parent) {
    float w[16];
    // The node's own world is applied first and the parent's after it, and world_ itself stays
    // unchanged.
    Matrix4::Multiply(world_.m, parent, w);
    Draw(context, w);
}

void MeshVertexNode::Draw(IGraphicsContext& context, const float* world) {
    float transposed[16];
    Matrix4::Transpose(world, transposed);
    context.SetWorldMatrix(transposed);
    context.SetVertexShader(vertexShader_);
    context.SetPixelShader(pixelShader_);
    DrawPrimitives(context);
}

bool MeshVertexNode::CanDraw() const {
    const MeshVertex* block = meshNode_ ? meshNode_->GetVertex() : nullptr;
    return block && block->GetIndexBuffer() && block->GetPositionBuffer() &&
           block->GetStream(MeshVertex::TexCoord, 0);
}

void MeshVertexNode::DrawPrimitives(IGraphicsContext& context) {
    context.SetInputLayout(inputLayout_);
    const MeshVertex* block = meshNode_ ? meshNode_->GetVertex() : nullptr;
    if (!block || block->GetMaterialNames().empty()) return;
    // A block without the streams the programs read is not drawn with whatever another
    // drawer left bound.
    if (!CanDraw()) return;
    // Does nothing for plain nodes. Skinned ones upload their palette and bind the weights as
    // stream 2, next to positions in 0 and texture coordinates in 1.
    BindSkin(context);
    block->SetIndexBuffer(context);
    block->SetPositionStream(context, 0);
    block->SetTexCoordStream(context, 1, 0);
    const auto& subsets = block->GetSubsets();
    // The range checks below work in 64 bits because a damaged count could wrap: 0x55555556
    // triangles need 0x100000002 indices, which is 2 in 32 bits. A subset starting at index 6 with
    // 2 triangles ends at 12, so it is drawn from 12 indices but not from 11.
    const std::uint64_t indices = block->GetIndexCount(), vertices = block->GetVertexCount();
    for (std::size_t k = 0; k < subsets.size() && k < materials_.size(); ++k) {
        const MeshSubset& s = subsets[k];
        if (!materials_[k]) continue;
        // Ranges outside the block's buffers are not handed to the device.
        if (std::uint64_t(s.startIndex) + 3ull * s.primitiveCount > indices ||
            std::uint64_t(s.minVertexIndex) + s.vertexCount > vertices)
            continue;
        context.SetTexture0(materials_[k]->GetTexture());
        context.DrawIndexedPrimitive(PrimitiveType_TriangleList, 0, s.minVertexIndex, s.vertexCount,
                                     s.startIndex, s.primitiveCount);
    }
}

void SkinMeshNode::BindTakePlayer(const TakePlayer* player) {
    const Skin* skin =
        meshNode_ && meshNode_->GetVertex() ? meshNode_->GetVertex()->GetSkin() : nullptr;
    boneCount_ = skin ? skin->GetBoneCount() : 0;
    takePlayer_ = player;
    // Remembering the generation lets UpdateMatrix notice that the pointers taken below no longer
    // lead to live nodes.
    generation_ = player ? player->GetGeneration() : 0;
    sources_.assign(boneCount_, nullptr);
    palette_.assign(boneCount_, AlignedMatrix{});
    for (std::uint32_t b = 0; b < boneCount_; ++b) {
        const TakePlayerNode* node = player ? player->FindNode(skin->GetBoneNames()[b]) : nullptr;
        // Storing the address means later movement of the take's node is picked up without binding
        // again.
        sources_[b] = node ? node->GetMatrix() : skin->GetBoneMatrices()[b].m;
    }
}

void SkinMeshNode::UpdateMatrix() {
    MeshPlayerNode::UpdateMatrix();
    if (boneCount_ == 0) return;
    const auto& offsets = meshNode_->GetVertex()->GetSkin()->GetBoneMatrices();
    // The take player made its nodes again: the old sources are gone.
    if (takePlayer_ && takePlayer_->GetGeneration() != generation_) {
        // This has to happen before the palette loop reads through sources_. Clearing the pointer
        // afterwards makes the switch happen once and last until the next binding.
        for (std::uint32_t b = 0; b < boneCount_; ++b)
            sources_[b] = offsets[b].m;
        takePlayer_ = nullptr;
    }
    // A skin of 50 bones gets 40 palette entries computed, the same number BindSkin uploads.
    const std::uint32_t used = std::min(boneCount_, kMaxBones);
    for (std::uint32_t b = 0; b < used; ++b) {
        float m[16];
        Matrix4::Multiply(offsets[b].m, sources_[b], m);
        Matrix4::Transpose(m, palette_[b].m);
    }
}

// DrawPrimitives calls this before BindSkin, which is why BindSkin can use the mesh node and its
// block without checking them.
bool SkinMeshNode::CanDraw() const {
    if (!MeshVertexNode::CanDraw()) return false;
    const MeshVertex* block = meshNode_->GetVertex();
    const Skin* skin = block->GetSkin();
    // Every vertex needs its weights.
    return skin && skin->GetWeightBuffer() && skin->GetWeightCount() >= block->GetVertexCount();
}

void SkinMeshNode::BindSkin(IGraphicsContext& context) {
    if (boneCount_ > kMaxBones) {
        // The flag is shared by all skinned nodes, so the message appears once per run, and the
        // atomic exchange keeps two threads from both printing it.
        static std::atomic<bool> said{false};
        if (!said.exchange(true))
            std::fprintf(stderr, "mesh: a skin of %u bones is drawn with its first %u\n",
                         unsigned(boneCount_), unsigned(kMaxBones));
    }
    if (boneCount_ > 0)
        context.SetTransformMatrices(palette_[0].m, int(std::min(boneCount_, kMaxBones)));
    meshNode_->GetVertex()->SetSkinStream(context, 2);
}

} // namespace VL4
