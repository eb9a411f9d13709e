#pragma once
// What every layout's BindScript does on the layer's side.
#include "sqrat/Object.h"

namespace Mise {

class Layer;

// The layout's script instance becomes the `layout` member of the layer's instance and
// "layout" in the layer's script table.
void SetLayoutInstance(Layer& layer, const Sqrat::Object& layoutInstance);

} // namespace Mise
