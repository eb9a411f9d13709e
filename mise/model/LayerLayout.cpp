#include "mise/model/LayerLayout.h"

#include "mise/binder/BinderRegistry.h"
#include "mise/model/Layer.h"

namespace Mise {

HRESULT LayerLayout::SetLayer(const std::shared_ptr<Layer>& layer) {
    if (!layer) return port::d3d9::E_FAIL;
    m_layer = layer;
    return 0;
}

LayoutPtr AdoptLayout(LayerLayout* layout) {
    if (!layout) return nullptr;
    return LayoutPtr(layout, [](LayerLayout* l) { l->Release(); });
}

LayoutPtr AdoptLayout(SerializablePtr object) {
    // Layouts answer only their own class, so the base is found through the type system.
    auto* layout = dynamic_cast<LayerLayout*>(object.get());
    if (!layout) return nullptr;
    object.release();
    return AdoptLayout(layout);
}

LayoutPtr CreateLayoutByName(std::string_view name) {
    return AdoptLayout(CreateByName(name));
}

} // namespace Mise
