#include "platform/input/IME.h"

#include "port/os/CodePage.h"

#include <map>

namespace VL4 {

namespace {

std::mutex g_windowsMutex;
std::map<IME::WindowHandle, IME*>& Windows() {
    static std::map<IME::WindowHandle, IME*> windows;
    return windows;
}

} // namespace

IME::~IME() {
    Detach();
}

void IME::Attach(WindowHandle w) {
    if (!w) return;
    Detach();
    {
        std::lock_guard lock(g_windowsMutex);
        Windows()[w] = this;
    }
    std::lock_guard lock(mutex_);
    window = w;
    inputContext = w;
}

void IME::Detach() {
    WindowHandle w;
    {
        std::lock_guard lock(mutex_);
        if (hook) {
            hook = nullptr;
            open_ = false;
        }
        inputContext = nullptr;
        w = window;
        window = nullptr;
    }
    if (!w) return;
    std::lock_guard lock(g_windowsMutex);
    auto it = Windows().find(w);
    if (it != Windows().end() && it->second == this) Windows().erase(it);
}

void IME::Begin(bool open, const char* allowed) {
    std::lock_guard lock(mutex_);
    if (hook) return;
    anyAllowed_ = allowed == nullptr;
    allowed_ = allowed ? allowed : "";
    open_ = open;
    result.clear();
    finished = false;
    caret = 0;
    // Text events of the window are taken while the entry runs.
    hook = this;
}

void IME::GetState(std::string* text, std::string* comp, std::vector<std::uint8_t>* attrs,
                   int* caretOut) {
    std::lock_guard lock(mutex_);
    if (text) *text = result;
    if (comp) *comp = composition;
    if (attrs) *attrs = attributes;
    if (caretOut) *caretOut = caret;
}

int IME::ClampCaret(int position) const {
    int size = static_cast<int>(result.size());
    if (position < 0) position = 0;
    if (position > size) position = size;
    // Step back when the position splits a double-byte character.
    int i = 0;
    while (i < position) {
        const auto lead = static_cast<unsigned char>(result[i]);
        int step = port::os::IsLeadByte(lead, port::os::LeadBytes::Cp932) && i + 1 < size ? 2 : 1;
        if (i + step > position) return i;
        i += step;
    }
    return position;
}

void IME::SetText(const std::string& text) {
    std::lock_guard lock(mutex_);
    result = text;
    caret = ClampCaret(caret);
}

void IME::SetCursor(int position) {
    std::lock_guard lock(mutex_);
    caret = ClampCaret(position);
}

bool IME::IsRunning() {
    std::lock_guard lock(mutex_);
    return hook != nullptr;
}

bool IME::IsFinished() {
    std::lock_guard lock(mutex_);
    return finished;
}

bool IME::IsOpen() {
    std::lock_guard lock(mutex_);
    return open_;
}

IME* IME::FromWindow(WindowHandle w) {
    std::lock_guard lock(g_windowsMutex);
    auto it = Windows().find(w);
    return it == Windows().end() ? nullptr : it->second;
}

} // namespace VL4
