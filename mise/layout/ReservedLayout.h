#pragma once
// A named placeholder that shows nothing. A document load gives a layer whose first key frame
// holds one the layout class registered under the layer's name instead, which is how layouts
// the document editor does not know enter documents; a layer whose name is no such class keeps
// the placeholder.
#include "mise/binder/Binder.h"
#include "mise/binder/InstanceList.h"
#include "mise/model/LayerLayout.h"

#include <string>

namespace Mise {

class ReservedLayout final : public LayerLayout {
public:
    ReservedLayout() = default;
    // Scripts that kept this layout no longer reach it.
    ~ReservedLayout() override;
    ReservedLayout(const ReservedLayout&) = delete;
    ReservedLayout& operator=(const ReservedLayout&) = delete;

    static Binder<ReservedLayout>& StaticBinder();
    IPropertyBinder* GetBinder() override { return &StaticBinder(); }
    bool Save(IFileIO* io) override;
    bool Load(IFileIO* io, int version) override;
    bool QueryInterface(const std::type_info& type, void** out) override;
    void Release() override { delete this; }
    // A new placeholder; the name is not copied.
    LayoutPtr Clone() override;
    HRESULT Update() override;
    HRESULT Draw(float x, float y) override;
    HRESULT BindScript() override;

    // Registers the script class "Mise::ReservedLayout" in vm once.
    static HRESULT RegisterClass(HSQUIRRELVM vm);

    std::string st_layout_name;

private:
    SqratEx::InstanceList m_instances;
};

} // namespace Mise
