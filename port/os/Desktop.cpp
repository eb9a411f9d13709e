/*
 * Maps Windows cursor ids to pointer shapes and shapes to SDL system cursors, and switches the
 * pointer and the screen saver through SDL. The last requested shape is kept in g_shape, apart
 * from visibility, which SDL itself holds; hiding the pointer therefore leaves the shape as it
 * was.
 */
#include "port/os/Desktop.h"

#include <SDL.h>

#include <array>

namespace port::os {
namespace {

// Counts the shapes from the last enumerator: Hand is 11, so 12 slots. A shape added after Hand
// must take its place here, or ShowPointer would index past its array.
constexpr int kShapes = int(PointerShape::Hand) + 1;

SDL_SystemCursor SystemCursorOf(PointerShape shape) {
    switch (shape) {
    case PointerShape::IBeam: return SDL_SYSTEM_CURSOR_IBEAM;
    case PointerShape::Wait: return SDL_SYSTEM_CURSOR_WAIT;
    case PointerShape::Crosshair: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case PointerShape::WaitArrow: return SDL_SYSTEM_CURSOR_WAITARROW;
    case PointerShape::SizeNWSE: return SDL_SYSTEM_CURSOR_SIZENWSE;
    case PointerShape::SizeNESW: return SDL_SYSTEM_CURSOR_SIZENESW;
    case PointerShape::SizeWE: return SDL_SYSTEM_CURSOR_SIZEWE;
    case PointerShape::SizeNS: return SDL_SYSTEM_CURSOR_SIZENS;
    case PointerShape::SizeAll: return SDL_SYSTEM_CURSOR_SIZEALL;
    case PointerShape::No: return SDL_SYSTEM_CURSOR_NO;
    case PointerShape::Hand: return SDL_SYSTEM_CURSOR_HAND;
    // Leaves the switch for the shared return, which also covers a value outside the enumeration.
    case PointerShape::Arrow: break;
    }
    return SDL_SYSTEM_CURSOR_ARROW;
}

PointerShape g_shape = PointerShape::Arrow;

} // namespace

PointerShape PointerShapeOfCursorId(int id) {
    switch (id) {
    case 32513: return PointerShape::IBeam;
    case 32514: return PointerShape::Wait;
    case 32515: return PointerShape::Crosshair;
    case 32642: return PointerShape::SizeNWSE;
    case 32643: return PointerShape::SizeNESW;
    case 32644: return PointerShape::SizeWE;
    case 32645: return PointerShape::SizeNS;
    case 32646: return PointerShape::SizeAll;
    case 32648: return PointerShape::No;
    case 32649: return PointerShape::Hand;
    case 32650: return PointerShape::WaitArrow;
    // Takes in 32512, the arrow's own id, along with unknown ones.
    default: return PointerShape::Arrow;
    }
}

void ShowPointer(PointerShape shape) {
    // Made once each and kept: SDL shows a cursor only while it lives. The desktop's default
    // cursor is its standard arrow, and stands in for a shape the desktop cannot make.
    static std::array<SDL_Cursor*, kShapes> made{};
    // A reference, so a cursor created below is stored in its slot. After a failed creation the
    // slot stays null, and the next call for that shape tries again.
    SDL_Cursor*& cursor = made[std::size_t(shape)];
    if (!cursor && shape != PointerShape::Arrow)
        cursor = SDL_CreateSystemCursor(SystemCursorOf(shape));
    if (SDL_Cursor* shown = cursor ? cursor : SDL_GetDefaultCursor()) SDL_SetCursor(shown);
    g_shape = shape;
    SDL_ShowCursor(SDL_ENABLE);
}

void HidePointer() {
    SDL_ShowCursor(SDL_DISABLE);
}

bool IsPointerShown() {
    // SDL_QUERY reads the state without changing it.
    return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
}

PointerShape CurrentPointerShape() {
    return g_shape;
}

void InhibitScreenSaver(bool inhibit) {
    if (inhibit)
        SDL_DisableScreenSaver();
    else
        SDL_EnableScreenSaver();
}

} // namespace port::os
