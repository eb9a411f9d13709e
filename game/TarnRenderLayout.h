#pragma once
// Shows the engine renderer's output in a document: drawing the layer runs one render function
// of the renderer's script VM, named by the layer's scripts, where the renderer draws (its own
// targets and transforms; the layer's position does not move it). Document files cannot store
// it: it takes the place of a reserved layout on a layer named after its class or its alias.
#include "mise/layout/LayoutBase.h"

#include <string>

namespace Heron {

class TarnRenderLayout final : public Mise::LayoutBase<TarnRenderLayout> {
public:
    static Mise::Binder<TarnRenderLayout>& StaticBinder();
    // Never written, never read: a document holding it cannot be saved.
    bool Save(Mise::IFileIO*) override { return false; }
    bool Load(Mise::IFileIO*, int) override { return false; }
    // A new layout without a function name.
    Mise::LayoutPtr Clone() override;
    Mise::HRESULT Update() override { return 0; }
    // Runs the named render function through the process's engine System; nothing without a
    // name or a System. Always 0.
    Mise::HRESULT Draw(float x, float y) override;

    // Registers the script class "Heron::TarnRenderLayout" in vm once.
    static Mise::HRESULT RegisterClass(HSQUIRRELVM vm);

    std::string st_func_name;
};

} // namespace Heron
