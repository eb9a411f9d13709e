#pragma once
// Where the game's picture sits in its window. A full screen at the desktop's own size shows a
// smaller picture centred with black around it: the device says where as it presents, and what
// maps window positions back to the picture (the pointer) reads it. Any thread.
#include <SDL.h>

namespace port::os {

// The picture of window `windowId` fills `place` (window coordinates) from now on.
void SetPicturePlace(Uint32 windowId, const SDL_Rect& place);

// Where the picture of window `windowId` sits; false before its first present, when the
// picture is taken to fill the window.
bool PicturePlaceOf(Uint32 windowId, SDL_Rect& place);

} // namespace port::os
