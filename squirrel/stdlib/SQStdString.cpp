// String library: printf-style format, whitespace stripping, split and the regexp class.
#include "sqstdstring.h"

#include "squirrel/stdlib/SQStdRegister.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kMaxSpecLen = 20; // flags, width, '.' and precision between '%' and the conversion
constexpr int kMaxDigits = 2;   // width and precision each have at most two digits

// Reads the flags, width and precision after a '%' into spec (which starts with '%'); returns the
// index of the conversion character or -1 after throwing.
SQInteger ParseSpec(HSQUIRRELVM v, const SQChar* src, SQInteger n, SQInteger len, std::string& spec,
                    SQInteger& width) {
    // Starting over with a lone '%' lets the caller reuse one string for every conversion.
    spec.assign(1, '%');
    // The length test must come first, because strchr also finds the terminating zero of its list
    // and would accept the end of the format as a flag.
    while (n < len && strchr("-+ #0", src[n]))
        spec += src[n++];
    std::string digits;
    while (n < len && isdigit((unsigned char)src[n])) {
        digits += src[n++];
        // The third digit is refused as soon as it is read, so "%100d" throws while "%99d" passes.
        // The value returned by sq_throwerror is negative, which the caller tells apart from an
        // index.
        if ((int)digits.size() > kMaxDigits) return sq_throwerror(v, "width format too long");
    }
    spec += digits;
    width = digits.empty() ? 0 : atoi(digits.c_str());
    if (n < len && src[n] == '.') {
        spec += src[n++];
        digits.clear();
        while (n < len && isdigit((unsigned char)src[n])) {
            digits += src[n++];
            if ((int)digits.size() > kMaxDigits)
                return sq_throwerror(v, "precision format too long");
        }
        spec += digits;
        width += digits.empty() ? 0 : atoi(digits.c_str());
    }
    // Width, '.' and precision take at most five characters, so only repeated flags can reach this
    // limit. The leading '%' is not counted.
    if ((int)spec.size() - 1 > kMaxSpecLen) return sq_throwerror(v, "format too long");
    if (n >= len) return sq_throwerror(v, "invalid format");
    // The conversion character is added unchecked; the switch in sqstd_format decides whether the
    // finished spec may go to snprintf.
    spec += src[n];
    return n;
}

// T has to be the type the conversion in spec reads, since snprintf cannot check it. The first
// call only measures and the second writes. The string grows by one extra byte for the terminating
// zero, which is then cut off: "%5d" with 42 needs 5, grows out by 6 and leaves 5. An empty result
// or an error appends nothing.
template <typename T> void AppendFormatted(std::string& out, const std::string& spec, T value) {
    int need = snprintf(nullptr, 0, spec.c_str(), value);
    if (need <= 0) return;
    size_t at = out.size();
    out.resize(at + (size_t)need + 1);
    snprintf(&out[at], (size_t)need + 1, spec.c_str(), value);
    out.resize(at + (size_t)need);
}

SQInteger StringFormat(HSQUIRRELVM v) {
    SQChar* dest = nullptr;
    SQInteger len = 0;
    // Stack slot 1 holds `this`, so the format is at 2 and its values start at 3.
    if (SQ_FAILED(sqstd_format(v, 2, &len, &dest))) return -1;
    sq_pushstring(v, dest, len);
    return 1;
}

bool IsSpace(SQChar c) {
    // isspace is undefined for negative values, which a signed char holding a byte above 127 would
    // give.
    return isspace((unsigned char)c) != 0;
}

// The string functions read their arguments as C strings (up to the first zero character), as
// the reference library does; only the right end of strip and rstrip comes from the full length.
SQInteger StripLeft(const SQChar* s) {
    SQInteger begin = 0;
    // No length is needed, because the terminating zero is not white space and stops the loop.
    while (IsSpace(s[begin]))
        begin++;
    return begin;
}

SQInteger StripRight(const SQChar* s, SQInteger len) {
    while (len > 0 && IsSpace(s[len - 1]))
        len--;
    return len;
}

SQInteger StringStrip(HSQUIRRELVM v) {
    const SQChar* s = nullptr;
    sq_getstring(v, 2, &s);
    SQInteger begin = StripLeft(s);
    SQInteger end = StripRight(s, sq_getsize(v, 2));
    // For a string of three blanks begin is 3 and end is 0. The test turns that into an empty
    // string instead of passing a negative length, which sq_pushstring takes as a request to
    // measure the text itself.
    sq_pushstring(v, s + begin, end > begin ? end - begin : 0);
    return 1;
}

SQInteger StringLstrip(HSQUIRRELVM v) {
    const SQChar* s = nullptr;
    sq_getstring(v, 2, &s);
    sq_pushstring(v, s + StripLeft(s), -1);
    return 1;
}

SQInteger StringRstrip(HSQUIRRELVM v) {
    const SQChar* s = nullptr;
    sq_getstring(v, 2, &s);
    sq_pushstring(v, s, StripRight(s, sq_getsize(v, 2)));
    return 1;
}

// Splits at any of the separator characters; runs of separators yield no empty pieces.
SQInteger StringSplit(HSQUIRRELVM v) {
    const SQChar* s = nullptr;
    const SQChar* seps = nullptr;
    sq_getstring(v, 2, &s);
    sq_getstring(v, 3, &seps);
    SQInteger len = (SQInteger)strlen(s);
    if (sq_getsize(v, 3) == 0) return sq_throwerror(v, "empty separators string");
    auto isSep = [&](SQChar c) { return c != 0 && strchr(seps, c) != nullptr; };
    sq_newarray(v, 0);
    SQInteger i = 0;
    while (i < len) {
        while (i < len && isSep(s[i]))
            i++;
        SQInteger start = i;
        while (i < len && !isSep(s[i]))
            i++;
        // The piece is empty only when trailing separators ran to the end of the text. Splitting
        // ",a,,b," at "," therefore gives "a" and "b".
        if (i > start) {
            sq_pushstring(v, s + start, i - start);
            sq_arrayappend(v, -2);
        }
    }
    return 1;
}

// regexp class: the compiled expression is the instance's user pointer.
SQInteger RexRelease(SQUserPointer p, SQInteger) {
    sqstd_rex_free(static_cast<SQRex*>(p));
    return 1;
}

SQRex* GetRex(HSQUIRRELVM v) {
    SQUserPointer p = nullptr;
    // The pointer stays null on an instance whose constructor has not stored an expression, for
    // example in a derived class that does not call the base one; SETUP_REX turns that into a
    // script error.
    if (SQ_FAILED(sq_getinstanceup(v, 1, &p, nullptr))) return nullptr;
    return static_cast<SQRex*>(p);
}

// Declares self in the calling function and may return from it, so it belongs at the top of a
// native method.
#define SETUP_REX(v)                                                                               \
    SQRex* self = GetRex(v);                                                                       \
    if (!self) return sq_throwerror(v, "invalid regexp");

// The pattern and the texts end at their first zero byte, as the engine reads C strings.
SQInteger RexConstructor(HSQUIRRELVM v) {
    const SQChar* pattern = nullptr;
    const SQChar* error = nullptr;
    sq_getstring(v, 2, &pattern);
    SQRex* rex = sqstd_rex_compile(pattern, &error);
    if (!rex) return sq_throwerror(v, error);
    if (SQ_FAILED(sq_setinstanceup(v, 1, rex))) {
        // No release hook is set yet, so the expression still belongs to this function. Once the
        // hook below is in place, the instance owns it.
        sqstd_rex_free(rex);
        return -1;
    }
    sq_setreleasehook(v, 1, RexRelease);
    return 0;
}

// Searches from the optional start index; a start outside the text finds nothing.
bool RexSearchFrom(HSQUIRRELVM v, SQRex* rex, const SQChar*& text, const SQChar*& begin,
                   const SQChar*& end) {
    sq_getstring(v, 2, &text);
    SQInteger start = 0;
    if (sq_gettop(v) > 2) sq_getinteger(v, 3, &start);
    // A start equal to the length is allowed: it searches the empty tail, where an expression that
    // can match nothing may still succeed.
    if (start < 0 || start > sq_getsize(v, 2)) return false;
    return sqstd_rex_search(rex, text + start, &begin, &end) != SQFalse;
}

void PushRange(HSQUIRRELVM v, SQInteger begin, SQInteger end) {
    sq_newtable(v);
    sq_pushstring(v, "begin", -1);
    sq_pushinteger(v, begin);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "end", -1);
    sq_pushinteger(v, end);
    sq_newslot(v, -3, SQFalse);
}

SQInteger RexSearch(HSQUIRRELVM v) {
    SETUP_REX(v);
    const SQChar *text = nullptr, *b = nullptr, *e = nullptr;
    if (!RexSearchFrom(v, self, text, b, e)) return 0;
    // Both pointers are measured from the whole text, not from the start index. Searching "abab"
    // for "b" from 2 gives begin 3 and end 4, with end one past the match.
    PushRange(v, b - text, e - text);
    return 1;
}

// A group that matched nothing, or did not take part, is reported as 0-0.
SQInteger RexCapture(HSQUIRRELVM v) {
    SETUP_REX(v);
    const SQChar *text = nullptr, *b = nullptr, *e = nullptr;
    if (!RexSearchFrom(v, self, text, b, e)) return 0;
    // The groups are read from the state the search just left in the expression, so the search has
    // to come first. Slot 0 is the whole match.
    SQInteger n = sqstd_rex_getsubexpcount(self);
    sq_newarray(v, 0);
    for (SQInteger i = 0; i < n; i++) {
        SQRexMatch m{nullptr, 0};
        sqstd_rex_getsubexp(self, i, &m);
        if (m.len > 0)
            PushRange(v, m.begin - text, m.begin + m.len - text);
        else
            PushRange(v, 0, 0);
        sq_arrayappend(v, -2);
    }
    return 1;
}

SQInteger RexMatch(HSQUIRRELVM v) {
    SETUP_REX(v);
    const SQChar* text = nullptr;
    sq_getstring(v, 2, &text);
    sq_pushbool(v, sqstd_rex_match(self, text));
    return 1;
}

SQInteger RexSubexpcount(HSQUIRRELVM v) {
    SETUP_REX(v);
    sq_pushinteger(v, sqstd_rex_getsubexpcount(self));
    return 1;
}

// A named array is needed here, as a string literal cannot be a template argument.
constexpr SQChar kRexTypeName[] = "regexp";

// The third column counts parameters with `this` included, and a negative number means at least
// that many. The type masks are checked before a call, which is why the methods read their
// arguments without testing the result.
const SQRegFunction kRexMethods[] = {
    {"constructor", RexConstructor, 2, ".s"},
    {"search", RexSearch, -2, "xsn"},
    {"match", RexMatch, 2, "xs"},
    {"capture", RexCapture, -2, "xsn"},
    {"subexpcount", RexSubexpcount, 1, "x"},
    {"_typeof", sqstd::TypeOfNative<kRexTypeName>, 1, "x"},
    {nullptr, nullptr, 0, nullptr},
};

// The mask for format covers only the format string; sqstd_format checks each further value
// against its conversion.
const SQRegFunction kStringFuncs[] = {
    {"format", StringFormat, -2, ".s"}, {"strip", StringStrip, 2, ".s"},
    {"lstrip", StringLstrip, 2, ".s"},  {"rstrip", StringRstrip, 2, ".s"},
    {"split", StringSplit, 3, ".ss"},   {nullptr, nullptr, 0, nullptr},
};

} // namespace

extern "C" {

SQRESULT sqstd_format(HSQUIRRELVM v, SQInteger nformatstringidx, SQInteger* outlen,
                      SQChar** output) {
    const SQChar* format = nullptr;
    if (SQ_FAILED(sq_getstring(v, nformatstringidx, &format)))
        return sq_throwerror(v, "string expected for the format");
    // the format is a C string: a zero character ends it
    SQInteger len = (SQInteger)strlen(format);
    std::string out;
    std::string spec;
    SQInteger nparam = nformatstringidx + 1;
    for (SQInteger n = 0; n < len;) {
        if (format[n] != '%') {
            out += format[n++];
            continue;
        }
        // A doubled percent sign consumes no parameter, so it is handled before the parameter
        // count is checked.
        if (n + 1 < len && format[n + 1] == '%') {
            out += '%';
            n += 2;
            continue;
        }
        n++;
        if (nparam > sq_gettop(v))
            return sq_throwerror(v, "not enough paramters for the given format string");
        SQInteger width = 0;
        // On success n moves to the conversion character; on failure the error has already been
        // thrown.
        n = ParseSpec(v, format, n, len, spec, width);
        if (n < 0) return SQ_ERROR;
        switch (format[n]) {
        case 's': {
            const SQChar* s = nullptr;
            if (SQ_FAILED(sq_getstring(v, nparam, &s)))
                return sq_throwerror(v, "string expected for the specified format");
            AppendFormatted(out, spec, s);
        } break;
        case 'd':
        case 'i':
        case 'c':
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
            SQInteger i = 0;
            if (SQ_FAILED(sq_getinteger(v, nparam, &i)))
                return sq_throwerror(v, "integer expected for the specified format");
            // The spec carries no length modifier, so snprintf reads a plain int, and passing a
            // wider SQInteger would not match it.
            AppendFormatted(out, spec, (int)i);
        } break;
        case 'f':
        case 'g':
        case 'G':
        case 'e':
        case 'E': {
            SQFloat f = 0;
            if (SQ_FAILED(sq_getfloat(v, nparam, &f)))
                return sq_throwerror(v, "float expected for the specified format");
            AppendFormatted(out, spec, (double)f);
        } break;
        // Whatever is not listed above stops here before snprintf sees it, including length
        // modifiers: "%ld" ends its spec at 'l'.
        default:
            return sq_throwerror(v, "invalid format");
        }
        n++;
        nparam++;
    }
    // The scratchpad belongs to the VM, so the caller must not free the result and should use it
    // before the pad is requested again. The length leaves out the final zero but counts a zero
    // byte produced by "%c".
    SQChar* dest = sq_getscratchpad(v, (SQInteger)out.size() + 1);
    memcpy(dest, out.data(), out.size());
    dest[out.size()] = 0;
    *outlen = (SQInteger)out.size();
    *output = dest;
    return SQ_OK;
}

// Expects the target table on top of the stack. The class is filled while it is on top, then
// sq_newslot stores it and pops it with its name, which leaves the table on top again for the
// plain functions.
SQRESULT sqstd_register_stringlib(HSQUIRRELVM v) {
    sq_pushstring(v, "regexp", -1);
    sq_newclass(v, SQFalse);
    sqstd::RegisterFunctions(v, kRexMethods);
    sq_newslot(v, -3, SQFalse);
    sqstd::RegisterFunctions(v, kStringFuncs);
    return SQ_OK;
}

} // extern "C"
