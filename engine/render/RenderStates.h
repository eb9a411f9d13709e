#pragma once
// The render-state natives of render scripts: SetAlphaTest, SetAlphaBlend, SetZTest, SetZWrite,
// SetBlend, SetFilter and SetCulling. Each makes one call on the graphics context of the
// renderer that owns the VM.
#include "squirrel/include/squirrel.h"

namespace VL4 {
class IGraphicsContext;
}

namespace Tarn::Renderer {

// Binds the seven natives into the table on top of the stack. `context` answers the graphics
// context for a VM, or null when there is none (the natives then do nothing).
using ContextLookup = VL4::IGraphicsContext* (*)(HSQUIRRELVM vm);
void BindRenderStates(HSQUIRRELVM vm, ContextLookup context);

} // namespace Tarn::Renderer
