#pragma once
// The list-editing front of one document: layers and resources are added, inserted, moved,
// swapped and deleted here so that layer and resource ids, parent and children links and the
// depth-first order of the layer list stay consistent. It also makes the document's players.
#include "mise/model/KeyFrame.h"
#include "mise/model/Layer.h"
#include "mise/model/MiseData.h"
#include "mise/model/Resource.h"

#include <memory>

namespace Mise {

class Player;

// A handle to one layer's key frames. It holds the layer weakly: once the layer is gone every
// operation answers its failure result instead of reaching freed memory.
class LayerHandle {
public:
    explicit LayerHandle(const LayerPtr& layer) : m_layer(layer) {}
    // The key frame at that position in key order; null outside the list.
    std::unique_ptr<class KeyHandle> GetKey(int index) const;
    // 0 once the layer is gone.
    int GetKeyCount() const;
    // Appends the key frame, which the layer then owns; -1 for null or a layer that is gone,
    // else its index.
    int AddKey(std::unique_ptr<KeyFrame> key);
    // Leaves the current parent's children for parent's (none for null); parentID follows.
    // The list order is left alone: callers that need it rebuild the links. 0, -1 once the
    // layer is gone.
    int SetParent(const LayerPtr& parent);
    // The layer, empty once it is gone.
    LayerPtr Get() const { return m_layer.lock(); }

private:
    std::weak_ptr<Layer> m_layer;
};

// A handle to one key frame of a layer, held the same way: it answers failure once the layer
// is gone or no longer holds the key frame.
class KeyHandle {
public:
    KeyHandle(const LayerPtr& layer, KeyFrame* key) : m_layer(layer), m_key(key) {}
    // The key frame lets its old layout go and takes this one; -1 for an empty pointer or a
    // key frame that is gone.
    int SetLayout(const LayoutPtr& layout);
    // The key frame, null once it is gone; valid while the caller holds the layer.
    KeyFrame* Get(LayerPtr& hold) const;

private:
    std::weak_ptr<Layer> m_layer;
    KeyFrame* m_key;
};

class MiseController {
public:
    // Works on document, which the caller keeps alive.
    explicit MiseController(MiseData* document) : m_document(document) {}
    // Works on document and keeps it alive.
    MiseController(MiseData* document, std::shared_ptr<MiseData> keep)
        : m_document(document), m_keep(std::move(keep)) {}
    virtual ~MiseController();
    MiseController(const MiseController&) = delete;
    MiseController& operator=(const MiseController&) = delete;

    MiseData* GetDocument() const { return m_document; }

    // The layer gets the next layerID and this document; at index 0 with atFront, else at the
    // end. Its index; -1 for an empty pointer, and when the largest layerID is the largest int
    // (no next one). Links are not rebuilt.
    int AddLayer(const LayerPtr& layer, bool atFront);
    // A new layer (layerID -1) joins this document, refused like AddLayer when there is no next
    // layerID; one of this document moves (positions count without it); one of another document
    // is refused (-1). The position is held to the list.
    int InsertLayer(int position, const LayerPtr& layer);
    // Deletes the layer and its descendants; false outside the list.
    bool DeleteLayer(int index);
    // False outside the list, for i == j, or when one is an ancestor of the other.
    bool SwapLayer(int i, int j);
    // Null outside the list.
    std::unique_ptr<LayerHandle> GetLayer(int index) const;
    int GetLayerCount() const;
    // Index of the layer in the list (by identity); -1 when absent.
    int IndexOf(const Layer* layer) const;

    // The resource gets the next resourceID whatever it had; its index; -1 for empty, and when
    // the largest resourceID is the largest int (no next one), which leaves the resource as it was.
    int AddResource(const ResourcePtr& resource);
    // Unlinks every layer showing it and drops the document's hold; false outside the list.
    bool DeleteResource(int index);
    bool DeleteResourceById(int resourceID);
    ResourcePtr GetResource(int index) const;
    int GetResourceCount() const;

    // A player over this document. With a VM and the document's autostart flag, the player is
    // attached to the VM's root table under its own namespace and staged at time 0.
    std::unique_ptr<Player> CreatePlayer(HSQUIRRELVM vm);

    // Children lists from the parent links, then the list in depth-first pre-order: roots in
    // their order, each followed by its descendants. Always true.
    bool RebuildLinks();

private:
    void RemoveTree(Layer* layer);

    MiseData* m_document;
    std::shared_ptr<MiseData> m_keep;
};

} // namespace Mise
