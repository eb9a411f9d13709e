#pragma once
// Base of everything a key frame can show: text, a sprite, a tile map, a mesh, a nested
// document, a named placeholder. A key frame holds its layout through a shared pointer; the
// layout holds its owner layer weakly (the layer owns the key frame that owns the layout).
//
// The contract every layout keeps: Update, Draw and BindScript answer E_FAIL once the owner
// layer is gone; Update and Draw of a layout whose layer is not visible answer 0 and do
// nothing; Draw places the content at its offset plus the layer's world position and restores
// every render and sampler state it changes; BindScript registers the layout's script class in
// the VM of the layer's script instance and stores the layout as the instance's `layout` and
// as "layout" in the layer's script table.
#include "mise/binder/BaseSerializable.h"
#include "port/d3d9/D3D9Types.h"

#include <memory>
#include <string_view>

namespace Mise {

using port::d3d9::HRESULT;

class IPropertyBinder;
class Layer;
class LayerLayout;
using LayoutPtr = std::shared_ptr<LayerLayout>;

class LayerLayout : public BaseSerializable {
public:
    virtual IPropertyBinder* GetBinder() = 0;
    // A new layout of the same class with a copy of the stored properties; empty when it cannot
    // be made.
    virtual LayoutPtr Clone() = 0;
    // Remembers the owner layer; E_FAIL for an empty pointer, which keeps the previous owner.
    virtual HRESULT SetLayer(const std::shared_ptr<Layer>& layer);
    // Once-per-frame preparation before drawing; draws nothing.
    virtual HRESULT Update() = 0;
    virtual HRESULT Draw(float x, float y) = 0;
    virtual HRESULT BindScript() = 0;
    // The size the owner layer reports to scripts as its width and height; layouts without
    // one leave both 0.
    virtual void GetLayerSize(float& width, float& height) {
        width = 0.0f;
        height = 0.0f;
    }

    // The owner layer, or null when it is gone (or was never set).
    std::shared_ptr<Layer> GetLayer() const { return m_layer.lock(); }

private:
    std::weak_ptr<Layer> m_layer;
};

// Shares a layout made by a binder or by new: the last holder lets it go through its Release.
LayoutPtr AdoptLayout(LayerLayout* layout);
// The object as a layout to share, or null when it is not one; anything else made by a binder
// is let go here, exactly once.
LayoutPtr AdoptLayout(SerializablePtr object);

// A new layout of the class registered (or aliased) under name; null when no class is, or the
// class is not a layout.
LayoutPtr CreateLayoutByName(std::string_view name);

} // namespace Mise
