// Error handlers of the standard library. The output format is the one every Squirrel host prints,
// so logs and tests can be compared with the reference interpreter.
#include "sqstdaux.h"

namespace {

constexpr SQInteger kLocalLevels = 10;

void PrintLocal(SQPRINTFUNCTION pf, HSQUIRRELVM v, const SQChar* name) {
    switch (sq_gettype(v, -1)) {
    case OT_NULL:
        pf(v, "[%s] NULL\n", name);
        break;
    case OT_INTEGER: {
        SQInteger i = 0;
        sq_getinteger(v, -1, &i);
        pf(v, "[%s] %d\n", name, i);
    } break;
    case OT_FLOAT: {
        SQFloat f = 0;
        sq_getfloat(v, -1, &f);
        pf(v, "[%s] %.14g\n", name, (double)f);
    } break;
    case OT_STRING: {
        const SQChar* s = "";
        sq_getstring(v, -1, &s);
        pf(v, "[%s] \"%s\"\n", name, s);
    } break;
    case OT_BOOL: {
        SQBool b = SQFalse;
        sq_getbool(v, -1, &b);
        pf(v, "[%s] %s\n", name, b ? "true" : "false");
    } break;
    case OT_TABLE:
        pf(v, "[%s] TABLE\n", name);
        break;
    case OT_ARRAY:
        pf(v, "[%s] ARRAY\n", name);
        break;
    case OT_CLOSURE:
        pf(v, "[%s] CLOSURE\n", name);
        break;
    case OT_NATIVECLOSURE:
        pf(v, "[%s] NATIVECLOSURE\n", name);
        break;
    case OT_GENERATOR:
        pf(v, "[%s] GENERATOR\n", name);
        break;
    case OT_USERPOINTER:
        pf(v, "[%s] USERPOINTER\n", name);
        break;
    case OT_USERDATA:
        pf(v, "[%s] USERDATA\n", name);
        break;
    case OT_THREAD:
        pf(v, "[%s] THREAD\n", name);
        break;
    case OT_CLASS:
        pf(v, "[%s] CLASS\n", name);
        break;
    case OT_INSTANCE:
        pf(v, "[%s] INSTANCE\n", name);
        break;
    case OT_WEAKREF:
        pf(v, "[%s] WEAKREF\n", name);
        break;
    default:
        pf(v, "[%s] ?\n", name);
        break;
    }
}

SQInteger RuntimeErrorHandler(HSQUIRRELVM v) {
    SQPRINTFUNCTION pf = sq_geterrorfunc(v);
    if (!pf) return 0;
    // only a string is shown; any other thrown value reads "unknown"
    const SQChar* msg = nullptr;
    if (sq_gettype(v, 2) != OT_STRING || SQ_FAILED(sq_getstring(v, 2, &msg))) msg = "unknown";
    pf(v, "\nAN ERROR HAS OCCURED [%s]\n", msg);
    sqstd_printcallstack(v);
    return 0;
}

void CompilerErrorHandler(HSQUIRRELVM v, const SQChar* desc, const SQChar* source, SQInteger line,
                          SQInteger column) {
    SQPRINTFUNCTION pf = sq_geterrorfunc(v);
    if (pf) pf(v, "%s line = (%d) column = (%d) : error %s\n", source, line, column, desc);
}

} // namespace

extern "C" {

void sqstd_printcallstack(HSQUIRRELVM v) {
    SQPRINTFUNCTION pf = sq_geterrorfunc(v);
    if (!pf) return;
    SQStackInfos si;
    // level 0 is the native function calling us (usually the error handler)
    pf(v, "\nCALLSTACK\n");
    for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); level++) {
        pf(v, "*FUNCTION [%s()] %s line [%d]\n", si.funcname ? si.funcname : "unknown",
           si.source ? si.source : "unknown", si.line);
    }
    // Locals of the innermost ten levels only, from level 0: a deep recursion does not flood the
    // log, and output stays comparable with the reference library's.
    pf(v, "\nLOCALS\n");
    for (SQInteger level = 0; level < kLocalLevels; level++) {
        const SQChar* name;
        for (SQUnsignedInteger seq = 0; (name = sq_getlocal(v, (SQUnsignedInteger)level, seq));
             seq++) {
            PrintLocal(pf, v, name);
            sq_pop(v, 1);
        }
    }
}

void sqstd_seterrorhandlers(HSQUIRRELVM v) {
    sq_setcompilererrorhandler(v, CompilerErrorHandler);
    sq_newclosure(v, RuntimeErrorHandler, 0);
    sq_seterrorhandler(v);
}

} // extern "C"
