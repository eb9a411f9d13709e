// sq: runs a Squirrel script file. What the script prints goes to stdout; a compile or runtime
// error goes to stderr with the call stack, and the exit status is then non-zero.
#include "squirrel.h"

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

void PrintFunc(HSQUIRRELVM, const SQChar* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stdout, fmt, ap);
    va_end(ap);
}

void ErrorFunc(HSQUIRRELVM, const SQChar* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

void CompilerError(HSQUIRRELVM, const SQChar* desc, const SQChar* source, SQInteger line,
                   SQInteger column) {
    fprintf(stderr, "%s line = (%d) column = (%d) : error %s\n", source, line, column, desc);
}

void PrintValue(HSQUIRRELVM v, SQInteger idx) {
    switch (sq_gettype(v, idx)) {
    case OT_NULL:
        fprintf(stderr, "NULL");
        break;
    case OT_INTEGER: {
        SQInteger i;
        sq_getinteger(v, idx, &i);
        fprintf(stderr, "%d", i);
    } break;
    case OT_FLOAT: {
        SQFloat f;
        sq_getfloat(v, idx, &f);
        fprintf(stderr, "%.14g", (double)f);
    } break;
    case OT_STRING: {
        const SQChar* s;
        sq_getstring(v, idx, &s);
        fprintf(stderr, "\"%s\"", s);
    } break;
    case OT_BOOL: {
        SQBool b;
        sq_getbool(v, idx, &b);
        fprintf(stderr, "%s", b ? "true" : "false");
    } break;
    case OT_TABLE:
        fprintf(stderr, "TABLE");
        break;
    case OT_ARRAY:
        fprintf(stderr, "ARRAY");
        break;
    case OT_CLOSURE:
        fprintf(stderr, "CLOSURE");
        break;
    case OT_NATIVECLOSURE:
        fprintf(stderr, "NATIVECLOSURE");
        break;
    case OT_GENERATOR:
        fprintf(stderr, "GENERATOR");
        break;
    case OT_USERPOINTER:
        fprintf(stderr, "USERPOINTER");
        break;
    case OT_USERDATA:
        fprintf(stderr, "USERDATA");
        break;
    case OT_THREAD:
        fprintf(stderr, "THREAD");
        break;
    case OT_CLASS:
        fprintf(stderr, "CLASS");
        break;
    case OT_INSTANCE:
        fprintf(stderr, "INSTANCE");
        break;
    case OT_WEAKREF:
        fprintf(stderr, "WEAKREF");
        break;
    default:
        fprintf(stderr, "?");
        break;
    }
}

SQInteger ErrorHandler(HSQUIRRELVM v) {
    const SQChar* msg = "?";
    if (sq_gettop(v) >= 2) {
        if (SQ_SUCCEEDED(sq_tostring(v, 2))) {
            sq_getstring(v, -1, &msg);
        }
    }
    fprintf(stderr, "\nAN ERROR HAS OCCURED [%s]\n\nCALLSTACK\n", msg);
    SQStackInfos si;
    for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); level++) {
        fprintf(stderr, "*FUNCTION [%s()] %s line [%d]\n", si.funcname ? si.funcname : "unknown",
                si.source ? si.source : "unknown", si.line);
    }
    fprintf(stderr, "\nLOCALS\n");
    for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); level++) {
        const SQChar* name;
        for (SQUnsignedInteger seq = 0; (name = sq_getlocal(v, (SQUnsignedInteger)level, seq));
             seq++) {
            fprintf(stderr, "[%s] ", name);
            PrintValue(v, -1);
            fprintf(stderr, "\n");
            sq_pop(v, 1);
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: sq <script.nut> [args...]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        fprintf(stderr, "sq: cannot open '%s'\n", argv[1]);
        return 2;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string src = ss.str();

    HSQUIRRELVM v = sq_open(1024);
    sq_setprintfunc(v, PrintFunc, ErrorFunc);
    sq_setcompilererrorhandler(v, CompilerError);
    sq_newclosure(v, ErrorHandler, 0);
    sq_seterrorhandler(v);

    int status = 0;
    if (SQ_FAILED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), argv[1], SQTrue))) {
        status = 1;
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
