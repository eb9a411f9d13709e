#pragma once
// The drawer connection the actor add-ons (aura, afterimage) share: one connection per object,
// replaced by each new one, that draws the object while something else still owns it.
#include "engine/render/CommandSlot.h"

#include <memory>

namespace Tarn {

// Connects self.Draw() at `order` of `slot` in place of self.renderConnection; a null slot only
// disconnects. The drawer holds the object weakly, and an object no shared_ptr owns is never
// connected.
template <class T> void ConnectAddOnDrawer(T& self, Renderer::CommandSlot* slot, int order) {
    self.renderConnection.disconnect();
    if (!slot) return;
    std::weak_ptr<T> weak = self.weak_from_this();
    if (weak.expired()) return;
    self.renderConnection = slot->Connect(order, [weak] {
        if (std::shared_ptr<T> alive = weak.lock()) alive->Draw();
    });
}

} // namespace Tarn
