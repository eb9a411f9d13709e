#include "port/os/PicturePlace.h"

#include <cstdint>
#include <mutex>

namespace port::os {

namespace {

// The program has one game window; the last one presented is the one remembered.
struct Remembered {
    std::mutex mu;
    Uint32 windowId = 0;
    PicturePlace shown;
};

Remembered& Places() {
    static Remembered remembered;
    return remembered;
}

// A position along a side of `from` units, on a side of `to` units; rounded down, so that a
// window pixel reads as the picture pixel under its top-left corner.
int Rescale(int value, int from, int to) {
    if (from <= 0 || to <= 0) return value;
    const std::int64_t scaled = std::int64_t(value) * to;
    std::int64_t q = scaled / from;
    if (scaled % from != 0 && scaled < 0) --q;
    return int(q);
}

} // namespace

SDL_Point PicturePlace::InPicture(int x, int y) const {
    return {Rescale(x - place.x, place.w, width), Rescale(y - place.y, place.h, height)};
}

SDL_Rect PicturePlace::InWindow(const SDL_Rect& inPicture) const {
    const int left = Rescale(inPicture.x, width, place.w);
    const int top = Rescale(inPicture.y, height, place.h);
    const int right = Rescale(inPicture.x + inPicture.w, width, place.w);
    const int bottom = Rescale(inPicture.y + inPicture.h, height, place.h);
    return {place.x + left, place.y + top, right - left, bottom - top};
}

void SetPicturePlace(Uint32 windowId, const PicturePlace& shown) {
    Remembered& r = Places();
    std::lock_guard lock(r.mu);
    r.windowId = windowId;
    r.shown = shown;
}

bool PicturePlaceOf(Uint32 windowId, PicturePlace& shown) {
    Remembered& r = Places();
    std::lock_guard lock(r.mu);
    if (windowId == 0 || r.windowId != windowId) return false;
    shown = r.shown;
    return true;
}

} // namespace port::os
