#include "engine/script/ScriptErrorReport.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

namespace Tarn {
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

void Write(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Where the error happened: the innermost frame of script code (a native that raised it has no
// line of its own).
void ErrorLocation(HSQUIRRELVM vm, std::string& source, SQInteger& line) {
    SQStackInfos info{};
    for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(vm, level, &info)); ++level) {
        if (info.line > 0 && info.source) {
            source = info.source;
            line = info.line;
            return;
        }
    }
}

SQInteger ErrorHandler(HSQUIRRELVM vm) {
    std::string message = "unknown error";
    if (sq_gettop(vm) >= 2) {
        const SQInteger top = sq_gettop(vm);
        const SQChar* text = nullptr;
        if (SQ_SUCCEEDED(sq_tostring(vm, 2)) && SQ_SUCCEEDED(sq_getstring(vm, -1, &text)) && text)
            message = text;
        sq_settop(vm, top);
    }
    std::string source = "?";
    SQInteger line = 0;
    ErrorLocation(vm, source, line);
    ReportScriptError(source.c_str(), line, message.c_str());
    return 0;
}

void CompileErrorHandler(HSQUIRRELVM, const SQChar* description, const SQChar* source,
                         SQInteger line, SQInteger) {
    ReportScriptError(source ? source : "?", line, description ? description : "compile error");
}

} // namespace

void ReportScriptErrors(HSQUIRRELVM vm) {
    if (!vm) return;
    sq_setcompilererrorhandler(vm, &CompileErrorHandler);
    sq_newclosure(vm, &ErrorHandler, 0);
    sq_seterrorhandler(vm);
}

void ReportScriptError(const char* source, SQInteger line, const char* message) {
    Limiter& limiter = TheLimiter();
    std::string text;
    {
        std::lock_guard hold(limiter.lock);
        const auto now = std::chrono::steady_clock::now();
        if (limiter.shown == 0 || now - limiter.windowStart >= kWindow) {
            if (limiter.held > 0)
                text = "kst: " + std::to_string(limiter.held) + " more script errors not shown\n";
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
    text += "kst: " + std::string(source) + ":" + std::to_string(line) + ": " + message + "\n";
    Write(text);
}

} // namespace Tarn
