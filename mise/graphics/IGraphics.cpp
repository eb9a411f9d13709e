/*
 * Keeps a single graphics pointer and hands out its address, so callers can both read and replace
 * it.
 */
#include "mise/graphics/IGraphics.h"

namespace Mise {

IGraphics** GetGraphicsInstancePtr() {
    static IGraphics* instance = nullptr;
    return &instance;
}

} // namespace Mise
