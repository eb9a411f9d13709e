#pragma once

#include <string_view>

namespace port::os {

enum class MessageIcon { None, Warning, Error };

// A modal box with one OK button and no owner window; returns when it is dismissed.
// Caption and text are UTF-8. Without a display (no desktop session, or the offscreen or dummy
// video driver) the message goes to stderr as "caption: text" and the call returns at once.
// Callable from any thread; boxes from several threads are shown one after another.
void ShowMessageBox(std::string_view caption, std::string_view text, MessageIcon icon);

} // namespace port::os
