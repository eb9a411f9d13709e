/*
 * Fetches the desktop's clipboard text as UTF-8 on the main thread, then converts it to code page
 * 932 once that has finished.
 */
#include "port/os/Clipboard.h"

#include "port/os/CodePage.h"
#include "port/os/MessageQueue.h"

#include <SDL.h>

namespace port::os {

bool GetClipboardText(std::string& text) {
    text.clear();
    std::string utf8;
    bool has = false;
    bool ran = RunOnMainThread([&] {
        if (!SDL_WasInit(SDL_INIT_VIDEO) || !SDL_HasClipboardText()) return;
        char* raw = SDL_GetClipboardText();
        if (!raw) return;
        utf8 = raw;
        // SDL allocated this string, so it goes back to SDL after the copy.
        SDL_free(raw);
        has = true;
    });
    if (!ran || !has) return false;
    Utf8ToCp932(utf8, &text, BadText::Mark);
    return true;
}

} // namespace port::os
