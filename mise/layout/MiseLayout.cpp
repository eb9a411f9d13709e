/*
 * Draws a nested document by handing the frame to the player of the resource linked to the owner
 * layer. Update checks the chain of owner, resource and player and keeps a weak reference and the
 * layer's world position; Draw relies on both, so an Update has to come first. Draw checks again,
 * since the resource can go between the two calls.
 */
#include "mise/layout/MiseLayout.h"

#include "mise/layout/LayoutScript.h"
#include "mise/model/ClassNames.h"
#include "mise/model/Layer.h"
#include "mise/player/Player.h"
#include "mise/resource/MiseFileResource.h"

#include <new>

namespace Mise {

using namespace port::d3d9;

namespace {

// The nested resource behind a resource, when it is one with a player.
MiseFileResource* PlayableNested(Resource* resource) {
    void* nested = nullptr;
    if (!resource || !resource->QueryInterface(typeid(MiseFileResource), &nested) || !nested)
        return nullptr;
    auto* file = static_cast<MiseFileResource*>(nested);
    return file->GetPlayer() ? file : nullptr;
}

} // namespace

Binder<MiseLayout>& MiseLayout::StaticBinder() {
    static Binder<MiseLayout> binder(std::string(Names::MiseLayout.name), Names::MiseLayout.Alias(),
                                     nullptr);
    return binder;
}

LayoutPtr MiseLayout::Clone() {
    return AdoptLayout(new (std::nothrow) MiseLayout());
}

HRESULT MiseLayout::Update() {
    std::shared_ptr<Layer> owner = GetLayer();
    if (!owner) return E_FAIL;
    if (!owner->visible) return 0;
    // Cleared before the checks, so an Update that fails leaves Draw nothing stale to show.
    m_nested.reset();
    if (!owner->resource) return E_FAIL;
    if (!PlayableNested(owner->resource.get())) return E_FAIL;
    m_nested = owner->resource;
    owner->GetWorldPosition(&m_x, &m_y, &m_z);
    return 0;
}

HRESULT MiseLayout::Draw(float x, float y) {
    std::shared_ptr<Layer> owner = GetLayer();
    if (!owner) return E_FAIL;
    if (!owner->visible) return 0;
    if (!owner->resource) return E_FAIL;
    // The lock keeps the resource, and with it the player, alive until the draw is over.
    const std::shared_ptr<Resource> hold = m_nested.lock();
    MiseFileResource* nested = PlayableNested(hold.get());
    if (!nested) return E_FAIL;
    Player& player = *nested->GetPlayer();
    RenderTarget* own = player.GetRenderTarget();
    // With no target of its own set, the player draws into the current one.
    player.SetRenderTarget(nullptr);
    player.Draw(x + m_x, y + m_y);
    player.SetRenderTarget(own);
    return 0;
}

HRESULT MiseLayout::RegisterClass(HSQUIRRELVM vm) {
    return RegisterLayoutClass<MiseLayout>(vm, "Mise::MiseLayout", [](auto& c) {
        c.Doc("shows the nested document of its layer's MiseFileResource at the layer's place; "
              "a layer's layout member");
    });
}

} // namespace Mise
