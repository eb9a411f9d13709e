// sq: runs a Squirrel script file, loaded as the standard loader (loadfile, dofile) loads it:
// source text, with or without a byte-order mark, or a compiled closure. What the script prints
// goes to stdout; a compile or runtime error goes to stderr with the call stack, and the exit
// status is then non-zero.
#include "sqstdaux.h"
#include "sqstdblob.h"
#include "sqstdio.h"
#include "sqstdmath.h"
#include "sqstdstring.h"
#include "sqstdsystem.h"
#include "squirrel.h"

#include <cstdarg>
#include <cstdio>
#include <fstream>

namespace {

void PrintFunc(HSQUIRRELVM, const SQChar* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stdout, fmt, ap);
    va_end(ap);
}

// Whether anything was written to stderr: the handlers report compile and run-time errors.
bool g_errorWritten = false;

void ErrorFunc(HSQUIRRELVM, const SQChar* fmt, ...) {
    g_errorWritten = true;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: sq <script.nut> [args...]\n");
        return 2;
    }
    if (!std::ifstream(argv[1], std::ios::binary)) {
        fprintf(stderr, "sq: cannot open '%s'\n", argv[1]);
        return 2;
    }

    HSQUIRRELVM v = sq_open(1024);
    sq_setprintfunc(v, PrintFunc, ErrorFunc);
    sqstd_seterrorhandlers(v);
    sq_pushroottable(v);
    sqstd_register_mathlib(v);
    sqstd_register_stringlib(v);
    sqstd_register_systemlib(v);
    sqstd_register_bloblib(v);
    sqstd_register_iolib(v);
    sq_pop(v, 1);

    int status = 0;
    if (SQ_FAILED(sqstd_loadfile(v, argv[1], SQTrue))) {
        status = 1;
        // A compile error was reported by its handler; a file that is neither source text nor
        // a closure the loader takes is reported here.
        const SQChar* error = nullptr;
        sq_getlasterror(v);
        if (!g_errorWritten && SQ_SUCCEEDED(sq_getstring(v, -1, &error)))
            fprintf(stderr, "sq: %s: %s\n", argv[1], error);
        sq_pop(v, 1);
    } else {
        sq_pushroottable(v);
        for (int i = 2; i < argc; i++)
            sq_pushstring(v, argv[i], -1);
        if (SQ_FAILED(sq_call(v, argc - 1, SQFalse, SQTrue))) status = 1;
        sq_pop(v, 1);
    }
    fflush(stdout);
    sq_close(v);
    return status;
}
