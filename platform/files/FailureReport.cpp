#include "platform/files/FailureReport.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

namespace VL4 {
namespace {

// At most kBurst lines in a window of kWindow; the rest is counted and mentioned once the
// next window opens.
constexpr int kBurst = 10;
constexpr std::chrono::seconds kWindow{10};

struct Limiter {
    std::mutex lock;
    std::chrono::steady_clock::time_point windowStart{};
    int shown = 0;
    int held = 0;
};

Limiter& TheLimiter() {
    static Limiter limiter;
    return limiter;
}

void Report(std::string_view file, std::optional<std::int64_t> line, std::string_view what) {
    Limiter& limiter = TheLimiter();
    std::string text;
    {
        std::lock_guard hold(limiter.lock);
        const auto now = std::chrono::steady_clock::now();
        if (limiter.shown == 0 || now - limiter.windowStart >= kWindow) {
            if (limiter.held > 0)
                text = "kst: " + std::to_string(limiter.held) + " more errors not shown\n";
            limiter.windowStart = now;
            limiter.shown = 0;
            limiter.held = 0;
        }
        if (limiter.shown >= kBurst) {
            ++limiter.held;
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
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace

std::string OpenFailure(std::string_view what, int error) {
    std::string text(what);
    if (error != 0 && error != ENOENT) text += std::string(" (") + std::strerror(error) + ")";
    return text;
}

void ReportFailure(std::string_view file, std::string_view what) {
    Report(file, std::nullopt, what);
}

void ReportFailure(std::string_view file, std::int64_t line, std::string_view what) {
    Report(file, line, what);
}

} // namespace VL4
