/*
 * Edits the layer and resource lists of one document. Layers refer to their parents and children
 * weakly; the list entry and the object's own count keep each alive, so a deletion drops both.
 * RebuildLinks derives the children lists and the depth-first order from the parent links:
 * DeleteLayer and SwapLayer end with it, while AddLayer and InsertLayer leave it to the caller.
 * The handles look their layer up again at each call.
 */
#include "mise/player/MiseController.h"

#include "mise/player/Player.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_set>

namespace Mise {
namespace {

// The walk starts at the parent, so a layer counts as its own ancestor only on a loop. Parent
// links are weak: hold keeps each layer alive while its own link is read.
bool IsAncestor(const Layer* ancestor, const Layer* layer) {
    // Parent links made at run time may loop: each layer is visited once.
    std::unordered_set<const Layer*> seen;
    LayerPtr hold = layer->parent.lock();
    while (hold && seen.insert(hold.get()).second) {
        if (hold.get() == ancestor) return true;
        hold = hold->parent.lock();
    }
    return false;
}

} // namespace

std::unique_ptr<KeyHandle> LayerHandle::GetKey(int index) const {
    LayerPtr layer = m_layer.lock();
    if (!layer || index < 0 || std::size_t(index) >= layer->keyFrames.size()) return nullptr;
    return std::make_unique<KeyHandle>(layer, layer->keyFrames[std::size_t(index)].get());
}

int LayerHandle::GetKeyCount() const {
    LayerPtr layer = m_layer.lock();
    return layer ? int(layer->keyFrames.size()) : 0;
}

int LayerHandle::AddKey(std::unique_ptr<KeyFrame> key) {
    LayerPtr layer = m_layer.lock();
    if (!key || !layer) return -1;
    layer->keyFrames.push_back(std::move(key));
    return int(layer->keyFrames.size()) - 1;
}

int LayerHandle::SetParent(const LayerPtr& parent) {
    LayerPtr layer = m_layer.lock();
    if (!layer) return -1;
    return layer->SetParent(parent.get());
}

// m_key is only compared, not followed, until a key frame of the living layer matches it. On
// success hold comes back filled, to keep that layer alive while the caller uses the key frame; on
// failure it is empty.
KeyFrame* KeyHandle::Get(LayerPtr& hold) const {
    hold = m_layer.lock();
    if (!hold) return nullptr;
    for (const auto& key : hold->keyFrames)
        if (key.get() == m_key) return m_key;
    hold.reset();
    return nullptr;
}

int KeyHandle::SetLayout(const LayoutPtr& layout) {
    LayerPtr hold;
    KeyFrame* key = Get(hold);
    if (!layout || !key) return -1;
    key->layout = layout;
    return 0;
}

MiseController::~MiseController() = default;

namespace {

// One more than the largest id of the items (at least 1); nothing when the largest is the
// largest int, so no id is ever handed out twice or wraps round to a negative one.
template <class Item, class Member>
std::optional<std::int32_t> NextId(const std::vector<std::shared_ptr<Item>>& items, Member id) {
    // Starting at 0 leaves ids of -1 out of account: an empty list gives 1, and ids 3 and 7 give
    // 8.
    std::int32_t largest = 0;
    for (const auto& item : items)
        if (item) largest = std::max(largest, (*item).*id);
    if (largest == std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return largest + 1;
}

} // namespace

int MiseController::AddLayer(const LayerPtr& layer, bool atFront) {
    if (!layer || !m_document) return -1;
    std::vector<LayerPtr>& layers = m_document->layers;
    // Found before the layer is touched, so a refusal leaves the layer as it was.
    const std::optional<std::int32_t> id = NextId(layers, &LayerData::layerID);
    if (!id) return -1;
    layer->layerID = *id;
    layer->owner = m_document;
    if (atFront) {
        layers.insert(layers.begin(), layer);
        return 0;
    }
    layers.push_back(layer);
    return int(layers.size()) - 1;
}

int MiseController::InsertLayer(int position, const LayerPtr& layer) {
    if (!layer || !m_document) return -1;
    std::vector<LayerPtr>& layers = m_document->layers;
    if (layer->layerID >= 0 && layer->owner != m_document) return -1;
    if (layer->layerID < 0) {
        const std::optional<std::int32_t> id = NextId(layers, &LayerData::layerID);
        if (!id) return -1;
        layer->layerID = *id;
        layer->owner = m_document;
    } else {
        // Taken out before the position is clamped: moving A to 2 in A, B, C leaves B, C, and A
        // goes in at 2, giving B, C, A. Position 9 would be held to 2 as well.
        std::erase(layers, layer);
    }
    const int at = std::clamp(position, 0, int(layers.size()));
    layers.insert(layers.begin() + at, layer);
    return at;
}

// Removes the descendants first, then the layer itself. The children are walked from a copy, so
// changes to the layer's own list meanwhile do not disturb the loop. The caller rebuilds the links
// afterwards.
void MiseController::RemoveTree(Layer* layer) {
    // The list holds a count of every layer, so the layer lives until its entry goes.
    const std::vector<std::weak_ptr<Layer>> children = layer->children;
    for (const std::weak_ptr<Layer>& weak : children) {
        LayerPtr child = weak.lock();
        if (!child || child.get() == layer) continue;
        // A loop of parent links made at run time would bring us back here.
        if (IsAncestor(child.get(), layer)) continue;
        RemoveTree(child.get());
    }
    // Keeps the layer alive while its owner's count and its list entry both go; without another
    // holder it is destroyed at the return.
    LayerPtr hold = layer->Self();
    // Its body leaves the world now, not when the last holder of the layer lets go.
    layer->physicsBody.reset();
    layer->ReleaseSelf();
    std::erase_if(m_document->layers, [layer](const LayerPtr& p) { return p.get() == layer; });
}

bool MiseController::DeleteLayer(int index) {
    if (!m_document || index < 0 || std::size_t(index) >= m_document->layers.size()) return false;
    LayerPtr layer = m_document->layers[std::size_t(index)];
    if (layer->layerID == m_document->templateLayerID) m_document->templateLayerID = -1;
    RemoveTree(layer.get());
    RebuildLinks();
    return true;
}

bool MiseController::SwapLayer(int i, int j) {
    if (!m_document) return false;
    std::vector<LayerPtr>& layers = m_document->layers;
    const int n = int(layers.size());
    if (i < 0 || j < 0 || i >= n || j >= n || i == j) return false;
    Layer* a = layers[std::size_t(i)].get();
    Layer* b = layers[std::size_t(j)].get();
    // Depth-first order puts an ancestor before its descendants, so the two cannot trade places.
    if (IsAncestor(a, b) || IsAncestor(b, a)) return false;
    std::swap(layers[std::size_t(i)], layers[std::size_t(j)]);
    // Children follow their parent to its new place: with a under A, swapping 0 and 2 in A, a, B
    // gives B, a, A, which is reordered to B, A, a.
    RebuildLinks();
    return true;
}

std::unique_ptr<LayerHandle> MiseController::GetLayer(int index) const {
    if (!m_document || index < 0 || std::size_t(index) >= m_document->layers.size())
        return nullptr;
    return std::make_unique<LayerHandle>(m_document->layers[std::size_t(index)]);
}

int MiseController::GetLayerCount() const {
    return m_document ? int(m_document->layers.size()) : 0;
}

int MiseController::IndexOf(const Layer* layer) const {
    if (!m_document || !layer) return -1;
    const auto& layers = m_document->layers;
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (layers[i].get() == layer) return int(i);
    return -1;
}

int MiseController::AddResource(const ResourcePtr& resource) {
    if (!resource || !m_document) return -1;
    std::vector<ResourcePtr>& resources = m_document->resources;
    const std::optional<std::int32_t> id = NextId(resources, &Resource::resourceID);
    if (!id) return -1;
    resource->resourceID = *id;
    resources.push_back(resource);
    return int(resources.size()) - 1;
}

bool MiseController::DeleteResource(int index) {
    if (!m_document || index < 0 || std::size_t(index) >= m_document->resources.size())
        return false;
    // Held until the return, so the resource outlives its list entry and ReleaseSelf can still be
    // called on it.
    ResourcePtr resource = m_document->resources[std::size_t(index)];
    for (const LayerPtr& layer : m_document->layers)
        if (layer && layer->resource == resource) layer->resource.reset();
    m_document->resources.erase(m_document->resources.begin() + index);
    resource->ReleaseSelf();
    return true;
}

bool MiseController::DeleteResourceById(int resourceID) {
    if (!m_document) return false;
    const auto& resources = m_document->resources;
    // Returns at the first match, as DeleteResource changes the list being walked.
    for (std::size_t i = 0; i < resources.size(); ++i)
        if (resources[i] && resources[i]->resourceID == resourceID) return DeleteResource(int(i));
    return false;
}

ResourcePtr MiseController::GetResource(int index) const {
    if (!m_document || index < 0 || std::size_t(index) >= m_document->resources.size())
        return nullptr;
    return m_document->resources[std::size_t(index)];
}

int MiseController::GetResourceCount() const {
    return m_document ? int(m_document->resources.size()) : 0;
}

// The player keeps a plain pointer to this controller and uses it even in its destructor, so the
// controller must outlive it. The player is returned whatever the attach and the staging answer.
std::unique_ptr<Player> MiseController::CreatePlayer(HSQUIRRELVM vm) {
    auto player = std::make_unique<Player>(this);
    if (vm && m_document && m_document->autostart) {
        player->AttachRootTable(vm, nullptr, true);
        player->BeginStage(0);
    }
    return player;
}

bool MiseController::RebuildLinks() {
    if (!m_document) return true;
    std::vector<LayerPtr>& layers = m_document->layers;
    // All the lists are emptied before any is filled, as a parent may stand later in the list than
    // its child.
    for (const LayerPtr& layer : layers) layer->children.clear();
    for (const LayerPtr& layer : layers)
        if (LayerPtr parent = layer->parent.lock()) parent->children.push_back(layer);
    std::vector<LayerPtr> ordered;
    ordered.reserve(layers.size());
    std::unordered_set<const Layer*> placed;
    // Appends a layer, then its children by recursion; the lambda receives itself as self to do
    // so. A layer already placed is skipped, which ends the recursion on a loop.
    auto place = [&](auto&& self, const LayerPtr& layer) -> void {
        if (!placed.insert(layer.get()).second) return;
        ordered.push_back(layer);
        for (const std::weak_ptr<Layer>& weak : layer->children)
            if (LayerPtr child = weak.lock()) self(self, child);
    };
    // A parent that is gone counts as none, so its children become roots. With c under A, the list
    // c, A, B comes out as A, c, B.
    for (const LayerPtr& layer : layers)
        if (!layer->parent.lock()) place(place, layer);
    // Layers on a loop of parent links have no root above them; they keep their place at the
    // end rather than vanish from the document.
    for (const LayerPtr& layer : layers)
        if (!placed.count(layer.get())) place(place, layer);
    layers = std::move(ordered);
    return true;
}

} // namespace Mise
