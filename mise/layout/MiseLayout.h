#pragma once
// Shows a nested document: when its layer is linked to a nested-document resource, the
// resource's own player draws straight into the current target at the layer's position. The
// layout never owns the resource or its player.
#include "mise/layout/LayoutBase.h"

#include <memory>

namespace Mise {

class MiseFileResource;
class Resource;

class MiseLayout final : public LayoutBase<MiseLayout> {
public:
    // The record holds no values.
    static Binder<MiseLayout>& StaticBinder();
    // A new, empty layout.
    LayoutPtr Clone() override;
    // Finds the nested resource and takes the layer's world position: 0, also for a hidden
    // layer; E_FAIL without an owner, a linked resource, a nested document or its player.
    HRESULT Update() override;
    // The nested player draws into the current target at (x, y) plus the layer's position, its
    // own target put back after; its result. 0 for a hidden layer; E_FAIL as Update.
    HRESULT Draw(float x, float y) override;

    // Registers the script class "Mise::MiseLayout" in vm once.
    static HRESULT RegisterClass(HSQUIRRELVM vm);

private:
    // The nested resource Update found, held weakly: one deleted before Draw is none.
    std::weak_ptr<Resource> m_nested;
    float m_x = 0.0f, m_y = 0.0f, m_z = 0.0f;
};

} // namespace Mise
