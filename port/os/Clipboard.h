#pragma once

#include <string>

namespace port::os {

// The clipboard's text in code page 932 (the CF_TEXT view of it). False, with `text` empty,
// when the desktop session is not running or the clipboard holds no text. Any thread: the
// desktop is asked on the main thread.
bool GetClipboardText(std::string& text);

} // namespace port::os
