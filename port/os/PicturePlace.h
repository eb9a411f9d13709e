#pragma once
// Where the game's picture shows in its window, and how large. The picture is scaled to the
// window it is presented into (a window sized to something else than the picture, a full screen
// at a mode of another size), or shown at its own size centred with black around it (a full
// screen at the desktop's own size): the device says which as it presents, and whatever maps
// window positions to the picture and back (the pointer, its confinement) reads it. Any thread.
#include <SDL.h>

namespace port::os {

struct PicturePlace {
    int width = 0, height = 0; // the picture's own size
    SDL_Rect place{};          // where it shows, in window coordinates

    // The point (x, y) of the window in the picture's coordinates; outside the picture it
    // reads outside its bounds.
    SDL_Point InPicture(int x, int y) const;
    // The rectangle `inPicture` of the picture in window coordinates.
    SDL_Rect InWindow(const SDL_Rect& inPicture) const;
};

// The picture of window `windowId` shows as `shown` from now on.
void SetPicturePlace(Uint32 windowId, const PicturePlace& shown);

// How the picture of window `windowId` shows; false before its first present.
bool PicturePlaceOf(Uint32 windowId, PicturePlace& shown);

} // namespace port::os
