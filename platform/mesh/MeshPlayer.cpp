/*
 * Builds a drawable instance of a shared mesh and keeps the order in which its nodes are drawn.
 * SetMesh makes one player node per mesh node and lists those with a vertex block in drawList_,
 * which the sort methods reorder and the render methods walk. UpdateNodes has to run after SetMesh
 * and after a change of the world matrix, because rendering uses the matrices stored in the nodes.
 * The player nodes point into the mesh, so mesh_ keeps it alive for them.
 */
#include "platform/mesh/MeshPlayer.h"

#include "platform/files/PathHash.h"
#include "platform/gfx/GraphicsContext.h"
#include "platform/gfx/IGraphics.h"
#include "platform/gfx/Matrix4.h"
#include "platform/mesh/Mesh.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace VL4 {

namespace {

std::unique_ptr<MeshPlayerNode> MakeNode(const MeshNode& node, const TakePlayer* takePlayer,
                                         GraphicsContext* context) {
    const MeshVertex* block = node.GetVertex();
    if (!block) return std::make_unique<MeshPlayerNode>();
    // Without a context the programs stay empty and the node draws nothing.
    auto layout = [&](int i) { return context ? context->GetBuiltinInputLayout(i) : nullptr; };
    auto vs = [&](int i) { return context ? context->GetBuiltinVertexShader(i) : nullptr; };
    auto ps = [&](int i) { return context ? context->GetBuiltinPixelShader(i) : nullptr; };
    std::unique_ptr<MeshVertexNode> drawn;
    // A skinned block without a take player becomes a plain node and is drawn unskinned by the
    // other programs.
    if (block->GetSkin() && takePlayer)
        drawn = std::make_unique<SkinMeshNode>(layout(4), vs(4), ps(1));
    else
        drawn = std::make_unique<MeshVertexNode>(layout(3), vs(1), ps(1));
    const auto& materials = node.GetMaterials();
    for (const MeshSubset& s : block->GetSubsets()) {
        std::shared_ptr<IMaterial> m;
        // A subset whose index lies past the materials gets an empty entry instead of being
        // skipped. Entries therefore stay in step with the subsets, and DrawPrimitives passes over
        // the empty ones.
        if (s.MaterialIndex() < materials.size()) m = materials[s.MaterialIndex()];
        drawn->Materials().push_back(std::move(m));
    }
    return drawn;
}

bool StartsWith000(const MeshVertexNode* n) {
    return n->GetMeshNode()->GetName().compare(0, 3, "000") == 0;
}

bool NameBefore(const MeshVertexNode* a, const MeshVertexNode* b) {
    return a->GetMeshNode()->GetName() < b->GetMeshNode()->GetName();
}

// A depth that cannot be compared (w of 0) sorts as the nearest.
float Comparable(float z) {
    // A NaN would break the strict ordering that stable_sort requires. Since larger depths sort
    // first, minus infinity puts the node last.
    return std::isnan(z) ? -std::numeric_limits<float>::infinity() : z;
}

} // namespace

// The base is built before state_ exists, so it starts with null pointers. The body then points
// matrix_ and colour_ into state_, which makes the base and this class share one matrix and one
// colour.
MeshPlayer::MeshPlayer() : Drawable(nullptr, nullptr), state_(std::make_unique<State>()) {
    matrix_ = state_->world;
    colour_ = state_->colour;
    Matrix4::Identity(state_->world);
    for (float& c : state_->colour)
        c = 1.0f;
}

MeshPlayer::~MeshPlayer() = default;

bool MeshPlayer::SetMesh(const std::shared_ptr<_Mesh>& mesh, const TakePlayer* takePlayer) {
    Clear();
    // A mesh without nodes has no root to play.
    if (!mesh || mesh->GetNodeCount() == 0) return false;
    mesh_ = mesh;
    GraphicsContext* context =
        mesh->GetGraphics() ? mesh->GetGraphics()->GetContext().get() : nullptr;
    nodes_.reserve(mesh->GetNodeCount());
    nodes_.push_back(std::make_unique<MeshPlayerNode>());
    // The root player has no mesh node, which is why the loops that read names or local matrices
    // start at index 1.
    nodes_[0]->Set(nullptr, nullptr, 0);
    for (std::uint32_t i = 1; i < mesh->GetNodeCount(); ++i) {
        const MeshNode& node = *mesh->GetNode(i);
        auto player = MakeNode(node, takePlayer, context);
        // Parents precede their children in the mesh's order, so the parent's player already
        // exists here. Set must also come before BindTakePlayer, which finds the skin through the
        // mesh node.
        player->Set(&node, nodes_[node.GetParent()->GetIndex()].get(), i);
        if (auto* drawn = dynamic_cast<MeshVertexNode*>(player.get())) {
            drawList_.push_back(drawn);
            if (auto* skin = dynamic_cast<SkinMeshNode*>(drawn)) skin->BindTakePlayer(takePlayer);
        }
        nodes_.push_back(std::move(player));
    }
    return true;
}

// Releases in order of dependence: drawList_ points into nodes_, and nodes_ points into the mesh.
void MeshPlayer::Clear() {
    drawList_.clear();
    nodes_.clear();
    mesh_.reset();
}

void MeshPlayer::UpdateNodes() {
    if (nodes_.empty()) return;
    // One forward pass is enough, since a parent's world matrix is final before any child
    // multiplies by it.
    std::copy(state_->world, state_->world + 16, nodes_[0]->GetWorld());
    for (std::size_t i = 1; i < nodes_.size(); ++i)
        nodes_[i]->UpdateMatrix();
}

MeshPlayerNode* MeshPlayer::FindNode(const std::string& name) const {
    for (std::size_t i = 1; i < nodes_.size(); ++i)
        if (nodes_[i]->GetMeshNode()->GetName() == name) return nodes_[i].get();
    return nullptr;
}

void MeshPlayer::SortVertexNodeByName() {
    if (nodes_.size() < 2) return;
    std::stable_sort(drawList_.begin(), drawList_.end(), NameBefore);
}

// Transforms the centre as a row vector, with the translation in m[12] to m[14], and divides by w.
// With both matrices identity, a centre of (0, 0, 5) gives z 5, w 1 and depth 5. If z and w are
// both 0 the result is NaN, which the callers pass through Comparable.
float MeshPlayer::Depth(const MeshVertexNode* node, const float* matrix) {
    float m[16];
    Matrix4::Multiply(node->GetWorld(), matrix, m);
    const float* c = node->GetMeshNode()->GetVertex()->GetCentre();
    const float z = c[0] * m[2] + c[1] * m[6] + c[2] * m[10] + m[14];
    const float w = c[0] * m[3] + c[1] * m[7] + c[2] * m[11] + m[15];
    return z / w;
}

void MeshPlayer::SortVertexNodeByMatrix(const float* matrix) {
    if (nodes_.size() < 2) return;
    struct Keyed {
        float z;
        MeshVertexNode* node;
    };
    // Depths are computed once per node up front, so the comparison does no matrix work. Nodes of
    // equal depth keep their previous order.
    std::vector<Keyed> keyed;
    keyed.reserve(drawList_.size());
    for (auto* n : drawList_)
        keyed.push_back({Comparable(Depth(n, matrix)), n});
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const Keyed& a, const Keyed& b) { return a.z > b.z; });
    for (std::size_t i = 0; i < keyed.size(); ++i)
        drawList_[i] = keyed[i].node;
}

void MeshPlayer::SortVertexNodeByMatrixAndName(const float* matrix) {
    if (nodes_.size() < 2) return;
    // "000" nodes first, farthest first; the others after them in their order. This keeps
    // every "a goes first" of a depth-ordered "000" node while staying a strict ordering when
    // both kinds of name mix.
    struct Keyed {
        bool marked;
        float z;
        MeshVertexNode* node;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(drawList_.size());
    for (auto* n : drawList_)
        keyed.push_back({StartsWith000(n), Comparable(Depth(n, matrix)), n});
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        // Two unmarked nodes compare as equal here and keep their order until the name sort below.
        // Given b, 000a at depth 0.2, a and 000c at depth 0.9, this pass yields 000c, 000a, b, a
        // and the name sort then swaps the last two.
        if (a.marked != b.marked) return a.marked;
        return a.marked && a.z > b.z;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i)
        drawList_[i] = keyed[i].node;
    // The marked nodes now form a prefix, so the first unmarked node starts the range that is
    // sorted by name.
    auto rest = std::find_if_not(drawList_.begin(), drawList_.end(), StartsWith000);
    std::stable_sort(rest, drawList_.end(), NameBefore);
}

void MeshPlayer::SetMaterialByName(const std::string& name,
                                   const std::shared_ptr<IMaterial>& material) {
    const std::uint32_t hash = HashFilePath(name.c_str());
    // Empty and over-long paths all hash to 0 and name no file.
    if (hash == 0) return;
    for (auto* drawn : drawList_) {
        // The names come from the mesh, not from the materials now assigned, so a block can be
        // found by its original name again after an earlier replacement.
        const auto& names = drawn->GetMeshNode()->GetVertex()->GetMaterialNames();
        const bool uses = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
            return HashFilePath(n.c_str()) == hash;
        });
        // One matching name replaces the material of all the block's subsets, including those that
        // used another file.
        if (uses) std::fill(drawn->Materials().begin(), drawn->Materials().end(), material);
    }
}

void MeshPlayer::Render(IGraphicsContext& context) {
    // The colour is set once for the whole list, since the nodes do not set it themselves.
    context.SetPixelColor0(state_->colour);
    for (auto* n : drawList_)
        n->Render(context);
}

void MeshPlayer::RenderTransformed(IGraphicsContext& context, const float* parent) {
    context.SetPixelColor0(state_->colour);
    for (auto* n : drawList_)
        n->RenderTransformed(context, parent);
}

} // namespace VL4
