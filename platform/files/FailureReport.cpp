/*
 * Writes failure lines to stderr, limiting how many appear in a stretch of time. The public calls
 * pass through Report, which counts each line against one of two Limiters, for script errors or
 * for other failures, and then prints or withholds it. ReportFailure first drops files already
 * recorded as changed, a list that ReportChangedContent fills. State is shared by the whole
 * process, with one mutex in each Limiter and another for the changed files.
 */
#include "platform/files/FailureReport.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace VL4 {
namespace {

// At most kBurst lines of a kind in a window of kWindow; the rest is counted and mentioned once
// the next window opens, or at the end.
constexpr int kBurst = 10;
constexpr std::chrono::seconds kWindow{10};

// The count for one kind of line. With the limit of ten, fourteen quick lines show ten and leave
// heldBack at 4; the first line after the window has run out is preceded by "4 more" and starts a
// new count.
struct Limiter {
    // What the count of lines held back names: "kst: N more HELD not shown".
    const char* held;
    std::mutex lock{};
    std::chrono::steady_clock::time_point windowStart{};
    int shown = 0;
    int heldBack = 0;

    // The line that says what was held back, and none is any more; empty when nothing was.
    // Under lock.
    std::string TakeHeldBack() {
        if (heldBack == 0) return {};
        std::string text = "kst: " + std::to_string(heldBack) + " more " + held + " not shown\n";
        heldBack = 0;
        return text;
    }
};

Limiter& Failures() {
    static Limiter limiter{"failures"};
    return limiter;
}

Limiter& ScriptErrors() {
    static Limiter limiter{"script errors"};
    return limiter;
}

// The packaged files refused for bytes that do not match their signed index, by package.
struct ChangedFiles {
    std::mutex lock;
    std::set<std::pair<std::string, std::string>, std::less<>> refused;
    // The file names alone, because ReportFailure knows no package to look up in the pairs. The
    // transparent comparison lets a string_view be searched for without building a string.
    std::set<std::string, std::less<>> names;
};

ChangedFiles& Changed() {
    static ChangedFiles changed;
    return changed;
}

bool WasRefusedAsChanged(std::string_view file) {
    ChangedFiles& changed = Changed();
    std::lock_guard hold(changed.lock);
    return changed.names.find(file) != changed.names.end();
}

void Write(const std::string& text) {
    if (text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void Report(Limiter& limiter, std::string_view file, std::optional<std::int64_t> line,
            std::string_view what) {
    std::string text;
    {
        std::lock_guard hold(limiter.lock);
        const auto now = std::chrono::steady_clock::now();
        // A window opens with a line, not at fixed times. Testing shown for zero makes the very
        // first line open one whatever the clock reads, since windowStart has no real time yet.
        if (limiter.shown == 0 || now - limiter.windowStart >= kWindow) {
            text = limiter.TakeHeldBack();
            limiter.windowStart = now;
            limiter.shown = 0;
        }
        if (limiter.shown >= kBurst) {
            ++limiter.heldBack;
            return;
        }
        ++limiter.shown;
    }
    text += "kst: ";
    text += file;
    if (line) text += ":" + std::to_string(*line);
    text += ": ";
    text += what;
    text += "\n";
    // Written after the lock is released, so a slow console does not hold up other threads'
    // counting. The held-back notice and the new line go out in one write, which keeps them
    // together.
    Write(text);
}

} // namespace

std::string OpenFailure(std::string_view what, int error) {
    std::string text(what);
    if (error != 0 && error != ENOENT) text += std::string(" (") + std::strerror(error) + ")";
    return text;
}

std::string OpenFailureSayingMissing(std::string_view what, int error) {
    std::string text(what);
    if (error != 0) text += std::string(" (") + std::strerror(error) + ")";
    return text;
}

void ReportFailure(std::string_view file, std::string_view what) {
    if (WasRefusedAsChanged(file)) return;
    Report(Failures(), file, std::nullopt, what);
}

void ReportFailure(std::string_view file, std::int64_t line, std::string_view what) {
    if (WasRefusedAsChanged(file)) return;
    Report(Failures(), file, line, what);
}

void ReportChangedContent(std::string_view file, std::string_view archive) {
    {
        ChangedFiles& changed = Changed();
        std::lock_guard hold(changed.lock);
        // The insertion itself decides who reports: of several threads refusing the same file of
        // the same package, one gets past this line. The same name in another package is a new
        // pair and is reported too.
        if (!changed.refused.emplace(std::string(file), std::string(archive)).second) return;
        changed.names.emplace(file);
    }
    // Goes straight to Report, since ReportFailure would now drop this file: its name was added
    // just above.
    Report(Failures(), file, std::nullopt,
           "is refused: its bytes do not match the content hash that the signed index of " +
               std::string(archive) +
               " holds for it (damaged, or changed after the package was signed)");
}

void ReportScriptError(std::string_view file, std::int64_t line, std::string_view what) {
    Report(ScriptErrors(), file, line, what);
}

void ReportScriptError(std::string_view file, std::string_view what) {
    Report(ScriptErrors(), file, std::nullopt, what);
}

void ReportHeldBackLines() {
    for (Limiter* limiter : {&ScriptErrors(), &Failures()}) {
        std::string text;
        {
            std::lock_guard hold(limiter->lock);
            // Taking the text also clears the count, so a second call prints nothing unless more
            // lines were held back in between.
            text = limiter->TakeHeldBack();
        }
        Write(text);
    }
}

void RestartReportLimits() {
    for (Limiter* limiter : {&ScriptErrors(), &Failures()}) {
        std::lock_guard hold(limiter->lock);
        limiter->shown = 0;
        limiter->heldBack = 0;
    }
}

} // namespace VL4
