#include "mise/layout/ReservedLayout.h"

#include "mise/layout/LayoutScript.h"
#include "mise/model/ClassNames.h"

#include <new>

namespace Mise {

using namespace port::d3d9;

ReservedLayout::~ReservedLayout() {
    m_instances.DetachAll();
}

Binder<ReservedLayout>& ReservedLayout::StaticBinder() {
    static Binder<ReservedLayout> binder(
        std::string(Names::ReservedLayout.name), Names::ReservedLayout.Alias(),
        [](TMemBinder<ReservedLayout>& t) {
            t.AddValue("st_layout_name", &ReservedLayout::st_layout_name);
        });
    return binder;
}

bool ReservedLayout::Save(IFileIO* io) {
    bool written = false;
    return StaticBinder().SaveRecord(this, io, &written) && written;
}

bool ReservedLayout::Load(IFileIO* io, int version) {
    return io && version == RecordVersion && StaticBinder().LoadRecord(this, io);
}

bool ReservedLayout::QueryInterface(const std::type_info& type, void** out) {
    return QueryOwnThenBase<ReservedLayout, BaseSerializable>(this, type, out);
}

LayoutPtr ReservedLayout::Clone() {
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
        c.Var("st_layout_name", &ReservedLayout::st_layout_name);
    });
}

HRESULT ReservedLayout::BindScript() {
    std::shared_ptr<Layer> owner;
    return BindLayoutInstance(this, m_instances, owner);
}

} // namespace Mise
