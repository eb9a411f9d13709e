#include "app/Screenshot.h"

#include "app/AppState.h"
#include "mise/graphics/IGraphics.h"
#include "mise/graphics/TextureFile.h"
#include "port/os/MessageBox.h"
#include "port/os/ThreadStart.h"

#include <sys/stat.h>

#include <cstdio>
#include <thread>

namespace {

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

Screenshot::Screenshot(std::string folder, Report report, Exists exists)
    : m_folder(std::move(folder)), m_report(std::move(report)), m_exists(std::move(exists)) {}

bool Screenshot::PathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

void Screenshot::ShowError(const char* text) {
    // The box waits for the user; the game goes on meanwhile. Without a thread for it, the
    // text still reaches the console.
    std::thread box = port::os::StartThreadOrSay(
        "the message box thread", std::string("the box is not shown: ") + text,
        [message = std::string(text)] {
            port::os::ShowMessageBox("エラー", message, port::os::MessageIcon::Error);
        });
    if (box.joinable()) box.detach();
}

std::string Screenshot::FindFreeName(const std::string& folder, const Exists& exists) {
    char name[32];
    for (int i = 1; i <= kLastNumber; ++i) {
        std::snprintf(name, sizeof name, "/%05d.jpg", i);
        std::string path = folder + name;
        if (!exists(path)) return path;
    }
    return {};
}

void Screenshot::OnUpdate(AppState& state, bool printScreenHeld) {
    if (!printScreenHeld) {
        state.printScreenFrames = 0;
        return;
    }
    // Holding the key takes one picture; the next press takes the next.
    if (++state.printScreenFrames != 1) return;
    if (!IsFolder(m_folder)) {
        m_report(kNoFolder);
        return;
    }
    std::string path = FindFreeName(m_folder, m_exists);
    if (path.empty()) {
        m_report(kNoNumberLeft);
        return;
    }
    m_pending = std::move(path);
}

bool Screenshot::CaptureBeforePresent(Mise::IGraphics& graphics) {
    if (m_pending.empty()) return false;
    std::string path = std::move(m_pending);
    m_pending.clear();
    int width = 0, height = 0;
    graphics.GetRenderTargetSize(&width, &height);
    Mise::TexturePtr texture =
        graphics.CreateTexture(width, height, port::d3d9::D3DFMT_A8R8G8B8,
                               port::d3d9::D3DPOOL_DEFAULT, port::d3d9::D3DUSAGE_RENDERTARGET, 1);
    // A texture that holds no copy of the frame would save a picture of nothing.
    if (!texture || !graphics.CopyBackBuffer(texture)) {
        m_report(kNoBackBuffer);
        return false;
    }
    // A picture that cannot be saved says why itself.
    return graphics.SaveTexture(path.c_str(), texture, Mise::D3DXIFF_JPG) == 0;
}
