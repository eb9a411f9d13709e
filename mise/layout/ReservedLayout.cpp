/*
 * A layout whose Update and Draw succeed without doing anything, so a layer holding one passes
 * through a frame untouched; its single value, a name, is bound for the stored record and for
 * scripts.
 */
#include "mise/layout/ReservedLayout.h"

#include "mise/layout/LayoutScript.h"
#include "mise/model/ClassNames.h"

#include <new>

namespace Mise {

using namespace port::d3d9;

Binder<ReservedLayout>& ReservedLayout::StaticBinder() {
    static Binder<ReservedLayout> binder(
        std::string(Names::ReservedLayout.name), Names::ReservedLayout.Alias(),
        [](TMemBinder<ReservedLayout>& t) {
            t.AddValue("st_layout_name", &ReservedLayout::st_layout_name);
        });
    return binder;
}

LayoutPtr ReservedLayout::Clone() {
    // The copy starts with an empty name, unlike the clones of layouts that carry their stored
    // values over.
    return AdoptLayout(new (std::nothrow) ReservedLayout());
}

// A placeholder never fails a frame: it has nothing to show.
HRESULT ReservedLayout::Update() {
    return 0;
}

HRESULT ReservedLayout::Draw(float, float) {
    return 0;
}

HRESULT ReservedLayout::RegisterClass(HSQUIRRELVM vm) {
    return RegisterLayoutClass<ReservedLayout>(vm, "Mise::ReservedLayout", [](auto& c) {
        c.Doc("a named placeholder that shows nothing; a layer named after a layout class gets "
              "that class instead")
            .Var("st_layout_name", &ReservedLayout::st_layout_name, "the name it holds");
    });
}

} // namespace Mise
