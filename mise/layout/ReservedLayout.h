#pragma once
// A named placeholder that shows nothing. A document load gives a layer whose first key frame
// holds one the layout class registered under the layer's name instead, which is how layouts
// the document editor does not know enter documents; a layer whose name is no such class keeps
// the placeholder.
#include "mise/layout/LayoutBase.h"

#include <string>

namespace Mise {

class ReservedLayout final : public LayoutBase<ReservedLayout> {
public:
    static Binder<ReservedLayout>& StaticBinder();
    // A new placeholder; the name is not copied.
    LayoutPtr Clone() override;
    HRESULT Update() override;
    HRESULT Draw(float x, float y) override;

    // Registers the script class "Mise::ReservedLayout" in vm once.
    static HRESULT RegisterClass(HSQUIRRELVM vm);

    std::string st_layout_name;
};

} // namespace Mise
