// Script methods every stream has: readblob, readn, writeblob, writen, seek, tell, len, eos and
// flush; a stream that does not say how to copy itself cannot be cloned. Numbers are read and
// written in the machine's byte order, as the reference library does.
#include "squirrel/stdlib/SQStdStream.h"

#include "sqstdblob.h"
#include "squirrel/stdlib/SQStdRegister.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

#define SETUP_STREAM(v)                                                                            \
    SQUserPointer up_ = nullptr;                                                                   \
    if (SQ_FAILED(sq_getinstanceup(v, 1, &up_, (SQUserPointer)SQSTD_STREAM_TYPE_TAG)))             \
        return sq_throwerror(v, "invalid type tag");                                               \
    SQStream* self = static_cast<SQStream*>(up_);                                                  \
    if (!self || !self->IsValid()) return sq_throwerror(v, "the stream is invalid");

template <typename T> bool ReadValue(SQStream* s, T& out) {
    return s->Read(&out, (SQInteger)sizeof(T)) == (SQInteger)sizeof(T);
}

template <typename T> void WriteValue(SQStream* s, T value) {
    s->Write(&value, (SQInteger)sizeof(T));
}

SQInteger StreamReadblob(HSQUIRRELVM v) {
    SETUP_STREAM(v);
    SQInteger size = 0;
    sq_getinteger(v, 2, &size);
    // A stream never hands out more than it holds; a negative count reads nothing at all.
    SQInteger len = self->Len();
    if (len >= 0 && size > len) size = len;
    std::string data;
    while (size > 0) {
        // read in steps, so a stream of unknown length (a pipe) costs only what it delivers
        char chunk[4096];
        SQInteger want = size < (SQInteger)sizeof(chunk) ? size : (SQInteger)sizeof(chunk);
        SQInteger got = self->Read(chunk, want);
        if (got <= 0) break;
        data.append(chunk, (size_t)got);
        size -= got;
        if (got < want) break;
    }
    if (data.empty()) return sq_throwerror(v, "no data left to read");
    SQUserPointer blob = sqstd_createblob(v, (SQInteger)data.size());
    if (!blob) return SQ_ERROR;
    memcpy(blob, data.data(), data.size());
    return 1;
}

SQInteger StreamReadn(HSQUIRRELVM v) {
    SETUP_STREAM(v);
    SQInteger format = 0;
    sq_getinteger(v, 2, &format);
    bool ok = false;
    switch (format) {
    case 'l': // the integer of a 32-bit build
    case 'i': {
        int32_t x = 0;
        if ((ok = ReadValue(self, x))) sq_pushinteger(v, (SQInteger)x);
    } break;
    case 's': {
        int16_t x = 0;
        if ((ok = ReadValue(self, x))) sq_pushinteger(v, x);
    } break;
    case 'w': {
        uint16_t x = 0;
        if ((ok = ReadValue(self, x))) sq_pushinteger(v, x);
    } break;
    case 'c': {
        int8_t x = 0;
        if ((ok = ReadValue(self, x))) sq_pushinteger(v, x);
    } break;
    case 'b': {
        uint8_t x = 0;
        if ((ok = ReadValue(self, x))) sq_pushinteger(v, x);
    } break;
    case 'f': {
        float x = 0;
        if ((ok = ReadValue(self, x))) sq_pushfloat(v, x);
    } break;
    case 'd': {
        double x = 0;
        if ((ok = ReadValue(self, x))) sq_pushfloat(v, (SQFloat)x);
    } break;
    default:
        return sq_throwerror(v, "invalid format");
    }
    if (!ok) return sq_throwerror(v, "io error");
    return 1;
}

SQInteger StreamWriteblob(HSQUIRRELVM v) {
    SETUP_STREAM(v);
    SQUserPointer data = nullptr;
    if (SQ_FAILED(sqstd_getblob(v, 2, &data))) return sq_throwerror(v, "invalid parameter");
    SQInteger size = sqstd_getblobsize(v, 2);
    if (size > 0 && self->Write(data, size) != size) return sq_throwerror(v, "io error");
    sq_pushinteger(v, size);
    return 1;
}

// A write the stream cannot take (a file opened for reading, a full disk) is not an error here:
// scripts written for the reference library call writen without checking.
SQInteger StreamWriten(HSQUIRRELVM v) {
    SETUP_STREAM(v);
    SQInteger format = 0, i = 0;
    SQFloat f = 0;
    sq_getinteger(v, 3, &format);
    sq_getinteger(v, 2, &i);
    sq_getfloat(v, 2, &f);
    switch (format) {
    case 'l': // the integer of a 32-bit build
    case 'i':
        WriteValue(self, (int32_t)i);
        break;
    case 's':
        WriteValue(self, (int16_t)i);
        break;
    case 'w':
        WriteValue(self, (uint16_t)i);
        break;
    case 'c':
        WriteValue(self, (int8_t)i);
        break;
    case 'b':
        WriteValue(self, (uint8_t)i);
        break;
    case 'f':
        WriteValue(self, (float)f);
        break;
    case 'd':
        WriteValue(self, (double)f);
        break;
    default:
        return sq_throwerror(v, "invalid format");
    }
    return 0;
}

SQInteger StreamSeek(HSQUIRRELVM v) {
    SETUP_STREAM(v);
    SQInteger offset = 0, origin = SQ_SEEK_SET;
    sq_getinteger(v, 2, &offset);
    if (sq_gettop(v) > 2) {
        SQInteger t = 0;
        sq_getinteger(v, 3, &t);
        switch (t) {
        case 'b':
            origin = SQ_SEEK_SET;
            break;
        case 'c':
            origin = SQ_SEEK_CUR;
            break;
        case 'e':
            origin = SQ_SEEK_END;
            break;
        default:
            return sq_throwerror(v, "invalid origin");
        }
    }
    sq_pushinteger(v, self->Seek(offset, origin));
    return 1;
}

SQInteger StreamTell(HSQUIRRELVM v) {
    SETUP_STREAM(v);
    sq_pushinteger(v, self->Tell());
    return 1;
}

SQInteger StreamLen(HSQUIRRELVM v) {
    SETUP_STREAM(v);
    sq_pushinteger(v, self->Len());
    return 1;
}

SQInteger StreamFlush(HSQUIRRELVM v) {
    SETUP_STREAM(v);
    if (self->Flush() == 0)
        sq_pushinteger(v, 1);
    else
        sq_pushnull(v);
    return 1;
}

SQInteger StreamCloned(HSQUIRRELVM v) {
    return sq_throwerror(v, "this object cannot be cloned");
}

SQInteger StreamEos(HSQUIRRELVM v) {
    SETUP_STREAM(v);
    if (self->EOS())
        sq_pushinteger(v, 1);
    else
        sq_pushnull(v);
    return 1;
}

const SQRegFunction kStreamMethods[] = {
    {"readblob", StreamReadblob, 2, "xn"},
    {"readn", StreamReadn, 2, "xn"},
    {"writeblob", StreamWriteblob, -2, "xx"},
    {"writen", StreamWriten, 3, "xnn"},
    {"seek", StreamSeek, -2, "xnn"},
    {"tell", StreamTell, 1, "x"},
    {"len", StreamLen, 1, "x"},
    {"eos", StreamEos, 1, "x"},
    {"flush", StreamFlush, 1, "x"},
    {"_cloned", StreamCloned, 0, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Creates the shared stream class once per VM and exposes it as the global `stream`.
void InitStreamClass(HSQUIRRELVM v) {
    sq_pushregistrytable(v);
    sq_pushstring(v, "std_stream", -1);
    if (SQ_SUCCEEDED(sq_get(v, -2))) {
        sq_pop(v, 2);
        return;
    }
    sq_pushstring(v, "std_stream", -1);
    sq_newclass(v, SQFalse);
    sq_settypetag(v, -1, (SQUserPointer)SQSTD_STREAM_TYPE_TAG);
    // the reference library leaves the shared stream methods without names
    sqstd::RegisterFunctions(v, kStreamMethods, false);
    sq_newslot(v, -3, SQFalse);
    sq_pushroottable(v);
    sq_pushstring(v, "stream", -1);
    sq_pushstring(v, "std_stream", -1);
    sq_get(v, -4);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 2);
}

} // namespace

namespace sqstd {

SQRESULT DeclareStream(HSQUIRRELVM v, const SQChar* name, SQUserPointer typetag,
                       const SQChar* regName, const SQRegFunction* methods,
                       const SQRegFunction* globals) {
    if (sq_gettype(v, -1) != OT_TABLE) return sq_throwerror(v, "table expected");
    SQInteger top = sq_gettop(v);
    InitStreamClass(v);
    sq_pushregistrytable(v);
    sq_pushstring(v, regName, -1);
    sq_pushstring(v, "std_stream", -1);
    if (SQ_FAILED(sq_get(v, -3))) {
        sq_settop(v, top);
        return SQ_ERROR;
    }
    sq_newclass(v, SQTrue);
    sq_settypetag(v, -1, typetag);
    RegisterFunctions(v, methods);
    sq_newslot(v, -3, SQFalse); // registry[regName] = class
    sq_pop(v, 1);               // registry
    RegisterFunctions(v, globals);
    sq_pushstring(v, name, -1);
    sq_pushregistrytable(v);
    sq_pushstring(v, regName, -1);
    sq_get(v, -2);
    sq_remove(v, -2);
    sq_newslot(v, -3, SQFalse);
    sq_settop(v, top);
    return SQ_OK;
}

} // namespace sqstd
