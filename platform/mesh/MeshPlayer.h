#pragma once
// One drawn instance of a mesh: a node player per mesh node, a world matrix and a colour,
// skinned nodes bound to a take player, and the list of nodes that draw, in an order scripts
// may change by name or depth.
#include "platform/gfx/Drawable.h"
#include "platform/mesh/AlignedMatrix.h"
#include "platform/mesh/MeshPlayerNode.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VL4 {

class _Mesh;
class TakePlayer;

class MeshPlayer : public Drawable {
public:
    MeshPlayer();
    ~MeshPlayer();

    // Instances the mesh, binding skinned blocks to the take player when one is given. A mesh
    // without nodes (or none at all) is refused: the player is left empty and draws nothing.
    bool SetMesh(const std::shared_ptr<_Mesh>& mesh, const TakePlayer* takePlayer);
    void Clear();
    // The root takes the player's world matrix, every other node its local matrix times its
    // parent's world.
    void UpdateNodes();
    // The first node after the root with exactly that name.
    MeshPlayerNode* FindNode(const std::string& name) const;
    // Byte-wise ascending names.
    void SortVertexNodeByName();
    // Farthest first: the depth of each block's centre through (node world x matrix).
    void SortVertexNodeByMatrix(const float* matrix);
    // Nodes named "000..." first, farthest first, then the others by name.
    void SortVertexNodeByMatrixAndName(const float* matrix);
    // Every subset of every block that uses the named material file (compared as packaged
    // paths: letter case, separators and a leading "./" do not matter) draws with the given
    // material from now on; an empty one makes those subsets draw nothing.
    void SetMaterialByName(const std::string& name, const std::shared_ptr<IMaterial>& material);

    void Render(IGraphicsContext& context) override;
    void RenderTransformed(IGraphicsContext& context, const float* parent) override;
    // The mesh player sets the colour where other drawables multiply it.
    void MultiplyColor(const float* rgba) override { SetColor(rgba); }
    void MultiplyColorARGB(std::uint32_t argb) override { SetColorARGB(argb); }

    const std::shared_ptr<_Mesh>& GetMesh() const { return mesh_; }
    std::uint32_t GetNodeCount() const { return std::uint32_t(nodes_.size()); }
    MeshPlayerNode* GetNode(std::uint32_t index) const {
        return index < nodes_.size() ? nodes_[index].get() : nullptr;
    }
    const std::vector<MeshVertexNode*>& GetDrawList() const { return drawList_; }

private:
    // Depth of a draw-list node's centre through (its world x matrix).
    static float Depth(const MeshVertexNode* node, const float* matrix);

    struct alignas(16) State {
        float world[16];
        float colour[4];
    };
    std::unique_ptr<State> state_;
    std::shared_ptr<_Mesh> mesh_;
    std::vector<std::unique_ptr<MeshPlayerNode>> nodes_;
    std::vector<MeshVertexNode*> drawList_;
};

} // namespace VL4
