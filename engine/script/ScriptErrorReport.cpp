/*
 * Turns script failures into single report lines. ReportScriptErrors hooks two callbacks into a
 * VM: the run-time one walks the call stack to find a place, the compile one is handed its place
 * by the compiler. ReportSuspendedCall stands apart, since a suspension is not an error and
 * reaches neither callback.
 */
#include "engine/script/ScriptErrorReport.h"

#include "platform/files/FailureReport.h"

#include <string>

namespace Tarn {
namespace {

// Where the error happened: the innermost frame of script code (a native that raised it has no
// line of its own).
void ErrorLocation(HSQUIRRELVM vm, std::string& source, SQInteger& line) {
    SQStackInfos info{};
    // Level 0 is the running handler itself, so the walk starts at its caller. When no frame has a
    // line, the outputs keep the values the caller set.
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
        // Drops the string sq_tostring pushed; message already holds its own copy.
        sq_settop(vm, top);
    }
    std::string source = "?";
    SQInteger line = 0;
    ErrorLocation(vm, source, line);
    VL4::ReportScriptError(source, line, message);
    return 0;
}

void CompileErrorHandler(HSQUIRRELVM, const SQChar* description, const SQChar* source,
                         SQInteger line, SQInteger) {
    VL4::ReportScriptError(source ? source : "?", line,
                           description ? description : "compile error");
}

} // namespace

void ReportSuspendedCall(HSQUIRRELVM vm, const char* what) {
    SQStackInfos info{};
    // Level 0 here, since no handler frame sits on top.
    const bool known = SQ_SUCCEEDED(sq_stackinfos(vm, 0, &info)) && info.source;
    VL4::ReportScriptError(known ? info.source : "?",
                           std::string(what) + " suspended and will not be resumed");
}

void ReportScriptErrors(HSQUIRRELVM vm) {
    if (!vm) return;
    sq_setcompilererrorhandler(vm, &CompileErrorHandler);
    sq_newclosure(vm, &ErrorHandler, 0);
    sq_seterrorhandler(vm);
}

} // namespace Tarn
