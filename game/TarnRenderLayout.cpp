#include "game/TarnRenderLayout.h"

#include "engine/system/ISystem.h"
#include "mise/graphics/IGraphics.h"
#include "mise/model/ClassNames.h"

#include <new>

namespace Heron {

Mise::Binder<TarnRenderLayout>& TarnRenderLayout::StaticBinder() {
    static Mise::Binder<TarnRenderLayout> binder(std::string(Mise::Names::TarnRenderLayout.name),
                                                 Mise::Names::TarnRenderLayout.Alias(), nullptr);
    return binder;
}

Mise::LayoutPtr TarnRenderLayout::Clone() {
    return Mise::AdoptLayout(new (std::nothrow) TarnRenderLayout());
}

Mise::HRESULT TarnRenderLayout::Draw(float, float) {
    if (st_func_name.empty()) return 0;
    Tarn::ISystem* system = Tarn::ISystem::GetInstance();
    if (!system) return 0;
    // The function may itself change this layout's name; it runs with the name it had.
    const std::string name = st_func_name;
    system->RenderByName(name);
    // The renderer set the device behind the document library's back: the states the player
    // put back after its layers must reach the device, not be taken for set already.
    if (Mise::IGraphics* graphics = *Mise::GetGraphicsInstancePtr()) graphics->ForgetStateCache();
    return 0;
}

Mise::HRESULT TarnRenderLayout::RegisterClass(HSQUIRRELVM vm) {
    return Mise::RegisterLayoutClass<TarnRenderLayout>(vm, "Heron::TarnRenderLayout", [](auto& c) {
        c.Doc("shows the engine renderer's picture in a document: drawing the layer runs a "
              "render function of the render VM (a layer named Tarn::Render1 gets one)")
            .Var("st_func_name", &TarnRenderLayout::st_func_name,
                 "the render function it runs (\"\": none)");
    });
}

} // namespace Heron
