#pragma once
// PrintScreen screenshots: "ss/00001.jpg" and on, one per press of the key, taken through the
// document library's graphics.
#include <functional>
#include <string>

struct AppState;

namespace Mise {
class IGraphics;
}

class Screenshot {
public:
    static constexpr int kLastNumber = 99999;
    // The error texts, shown under the caption "エラー".
    static constexpr const char* kNoFolder = "画像保存先ディレクトリが存在しません。";
    static constexpr const char* kNoNumberLeft = "保存できるスクリーンショットは99999までです。";
    static constexpr const char* kNoBackBuffer = "バックバッファの取得に失敗しました";

    // Shows an error text; by default a message box that leaves the calling thread running.
    using Report = std::function<void(const char* text)>;
    // Whether a file or folder of that name exists.
    using Exists = std::function<bool(const std::string& path)>;

    explicit Screenshot(std::string folder = "ss", Report report = ShowError,
                        Exists exists = PathExists);

    // Each update, with whether PrintScreen is held now (AppState.printScreenFrames counts the
    // updates of a press). The first update of a press picks the first free name and arms one
    // capture; errors are reported then.
    void OnUpdate(AppState& state, bool printScreenHeld);

    // Whether a capture waits for the next frame, and the file it will be saved to.
    bool Pending() const { return !m_pending.empty(); }
    const std::string& PendingPath() const { return m_pending; }

    // The render pass, after the frame is drawn (EndScene) and before it is presented, since the
    // back buffer is undefined after presenting: copies it and saves the armed capture as JPEG.
    // False when nothing was armed or the capture failed (reported).
    bool CaptureBeforePresent(Mise::IGraphics& graphics);

    // folder/%05d.jpg for the lowest number from 1 to 99999 that is free; empty when all are
    // taken.
    static std::string FindFreeName(const std::string& folder, const Exists& exists);

    // A message box under "エラー" on a thread of its own.
    static void ShowError(const char* text);
    static bool PathExists(const std::string& path);

private:
    std::string m_folder;
    Report m_report;
    Exists m_exists;
    std::string m_pending;
};
