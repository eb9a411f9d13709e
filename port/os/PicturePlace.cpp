#include "port/os/PicturePlace.h"

#include <mutex>

namespace port::os {

namespace {

// The program has one game window; the last one presented is the one remembered.
struct Remembered {
    std::mutex mu;
    Uint32 windowId = 0;
    SDL_Rect place{};
};

Remembered& Places() {
    static Remembered remembered;
    return remembered;
}

} // namespace

void SetPicturePlace(Uint32 windowId, const SDL_Rect& place) {
    Remembered& r = Places();
    std::lock_guard lock(r.mu);
    r.windowId = windowId;
    r.place = place;
}

bool PicturePlaceOf(Uint32 windowId, SDL_Rect& place) {
    Remembered& r = Places();
    std::lock_guard lock(r.mu);
    if (windowId == 0 || r.windowId != windowId) return false;
    place = r.place;
    return true;
}

} // namespace port::os
