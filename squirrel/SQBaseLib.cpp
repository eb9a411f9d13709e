// The base library (global functions) and the default delegates of every value type.
#include "SQClass.h"
#include "SQCompiler.h"
#include "SQGenerator.h"
#include "SQVM.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace {

// Slots are counted from 1: slot 1 holds the receiver (`this`), so a script's own arguments start
// at 2. The result refers to the stack slot itself and is no copy; methods that go on to run
// script code, such as sort and map, copy it into an SQObjectPtr first.
SQObjectPtr& Arg(HSQUIRRELVM v, SQInteger n) {
    return stack_get(v, n);
}

// The text alone picks the type: a '.', 'e' or 'E' anywhere makes it a float, otherwise it is read
// as a decimal integer. "3e2" gives 300.0 and "12" gives 12. Parsing stops at the first character
// that does not fit, so "12abc" also gives 12; only text with no leading number fails, and res is
// then left untouched.
bool Str2Num(const SQChar* s, SQObjectPtr& res) {
    if (strchr(s, '.') || strchr(s, 'e') || strchr(s, 'E')) {
        char* end = nullptr;
        double r = strtod(s, &end);
        if (s == end) return false;
        res = (SQFloat)r;
    } else {
        char* end = nullptr;
        long long r = strtoll(s, &end, 10);
        if (s == end) return false;
        // The unsigned casts keep the low bits when SQInteger is narrower than long long: with a
        // 32-bit SQInteger, "4294967297" becomes 1. Values beyond long long are clamped by strtoll
        // before they get here.
        res = (SQInteger)(SQUnsignedInteger)(unsigned long long)r;
    }
    return true;
}

// Native functions answer the VM with a count: 1 means the top of the stack is the result, 0 means
// the script gets null, and SQ_ERROR means an error has been raised. Callers return this
// function's value directly.
SQInteger PushResult(HSQUIRRELVM v, const SQObjectPtr& o) {
    sq_pushobject(v, o);
    return 1;
}

// ---- base functions ---------------------------------------------------------------------

SQInteger base_dummy(HSQUIRRELVM) {
    return 0;
}

SQInteger base_seterrorhandler(HSQUIRRELVM v) {
    // The API call takes the handler from the top of the stack. The exact parameter count of 2 in
    // base_funcs guarantees that the top is the script's argument.
    sq_seterrorhandler(v);
    return 0;
}

SQInteger base_setdebughook(HSQUIRRELVM v) {
    sq_setdebughook(v);
    return 0;
}

SQInteger base_enabledebuginfo(HSQUIRRELVM v) {
    SQObjectPtr& o = Arg(v, 2);
    sq_enabledebuginfo(v, sq_isfalse(o) ? SQFalse : SQTrue);
    return 0;
}

// Pushes onto v a table describing the call `level` steps below v's running one (func, src,
// line and its locals by name); returns 1, or 0 and pushes nothing when there is no such call.
SQInteger PushCallStackInfos(HSQUIRRELVM v, SQInteger level) {
    SQStackInfos si;
    if (SQ_FAILED(sq_stackinfos(v, level, &si))) return 0;
    sq_newtable(v);
    sq_pushstring(v, "func", -1);
    sq_pushstring(v, si.funcname ? si.funcname : "unknown", -1);
    // With the key at -2 and the value at -1, the table lies at -3. The call pops both, so after
    // each field the new table is on top again and the next field can use the same offsets.
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "src", -1);
    sq_pushstring(v, si.source ? si.source : "unknown", -1);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "line", -1);
    sq_pushinteger(v, si.line);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "locals", -1);
    sq_newtable(v);
    const SQChar* name;
    // sq_getlocal pushes the value of local number seq and returns its name, or returns null and
    // pushes nothing past the last one, which ends the loop.
    for (SQUnsignedInteger seq = 0; (name = sq_getlocal(v, (SQUnsignedInteger)level, seq)); seq++) {
        sq_pushstring(v, name, -1);
        // newslot wants the key below the value, but the value was pushed first, so it is copied
        // above the name. The stack is then locals table, value, name, value, which puts the table
        // at -4; the pop after newslot drops the first copy of the value.
        sq_push(v, -2);
        sq_newslot(v, -4, SQFalse);
        sq_pop(v, 1);
    }
    sq_newslot(v, -3, SQFalse);
    return 1;
}

SQInteger base_getstackinfos(HSQUIRRELVM v) {
    SQInteger level;
    sq_getinteger(v, -1, &level);
    return PushCallStackInfos(v, level);
}

SQInteger base_getroottable(HSQUIRRELVM v) {
    sq_pushroottable(v);
    return 1;
}

SQInteger base_getconsttable(HSQUIRRELVM v) {
    sq_pushconsttable(v);
    return 1;
}

SQInteger base_setroottable(HSQUIRRELVM v) {
    // The old table is copied before the API call replaces it, both to return it to the script and
    // to keep it alive when the VM held the last reference.
    SQObjectPtr o = v->_roottable;
    if (SQ_FAILED(sq_setroottable(v))) return SQ_ERROR;
    return PushResult(v, o);
}

SQInteger base_setconsttable(HSQUIRRELVM v) {
    SQObjectPtr o = _ss(v)->_consts;
    if (SQ_FAILED(sq_setconsttable(v))) return SQ_ERROR;
    return PushResult(v, o);
}

SQInteger base_assert(HSQUIRRELVM v) {
    if (sq_isfalse(Arg(v, 2))) return sq_throwerror(v, "assertion failed");
    return 0;
}

SQInteger base_print(HSQUIRRELVM v) {
    const SQChar* str;
    // sq_tostring pushes the converted text and leaves the argument alone. It can fail, for
    // example when a _tostring metamethod raises an error, and that error is passed on.
    if (SQ_SUCCEEDED(sq_tostring(v, 2))) {
        sq_getstring(v, -1, &str);
        // The text goes through "%s" rather than being the format itself, so a percent sign in a
        // script's string is printed as it stands. Without a print function set, the text is
        // dropped and the call still succeeds.
        if (_ss(v)->_printfunc) _ss(v)->_printfunc(v, "%s", str);
        return 0;
    }
    return SQ_ERROR;
}

SQInteger base_error(HSQUIRRELVM v) {
    const SQChar* str;
    if (SQ_SUCCEEDED(sq_tostring(v, 2))) {
        sq_getstring(v, -1, &str);
        if (_ss(v)->_errorfunc) _ss(v)->_errorfunc(v, "%s", str);
        return 0;
    }
    return SQ_ERROR;
}

SQInteger base_compilestring(HSQUIRRELVM v) {
    SQInteger nargs = sq_gettop(v);
    const SQChar* src = nullptr;
    const SQChar* name = "unnamedbuffer";
    sq_getstring(v, 2, &src);
    SQInteger size = sq_getsize(v, 2);
    if (nargs > 2) sq_getstring(v, 3, &name);
    // On success the compiled closure is on top of the stack and becomes the result; it is not
    // run. SQFalse keeps the compiler error handler from being called, and the failure reaches the
    // script as an ordinary error.
    if (SQ_SUCCEEDED(sq_compilebuffer(v, src, size, name, SQFalse))) return 1;
    return SQ_ERROR;
}

SQInteger base_newthread(HSQUIRRELVM v) {
    // The new thread object is pushed onto v and is the result. The function is then copied to the
    // other stack, where it becomes slot 1 of the thread; thread_call and thread_wakeup rely on
    // finding it there.
    HSQUIRRELVM newv = sq_newthread(v, 256);
    sq_move(newv, v, 2); // the function the thread runs
    return 1;
}

SQInteger base_suspend(HSQUIRRELVM v) {
    // The value returned by sq_suspendvm is itself the signal that makes the VM suspend, so it
    // must be passed on unchanged.
    return sq_suspendvm(v);
}

SQInteger base_array(HSQUIRRELVM v) {
    SQInteger size = tointeger(Arg(v, 2));
    if (size < 0) return sq_throwerror(v, "negative size");
    SQArray* a = SQArray::Create(_ss(v), size);
    // Holds a reference to the new array, so it is released on every way out, including an
    // exception, and survives until it has been pushed.
    SQObjectPtr keep(a);
    // Without a fill value the elements stay null. With one, every element gets the same value, so
    // array(3, {}) holds one table three times and a change through one element shows in the
    // others.
    if (sq_gettop(v) > 2) {
        for (auto& e : a->_values)
            e = stack_get(v, 3);
    }
    return PushResult(v, keep);
}

SQInteger base_type(HSQUIRRELVM v) {
    SQObjectPtr& o = Arg(v, 2);
    sq_pushstring(v, sq_typename(o), -1);
    return 1;
}

SQInteger base_callee(HSQUIRRELVM v) {
    return SQ_SUCCEEDED(sq_getcallee(v)) ? 1 : SQ_ERROR;
}

SQInteger base_collectgarbage(HSQUIRRELVM v) {
    sq_pushinteger(v, sq_collectgarbage(v));
    return 1;
}

SQInteger base_resurrectunreachable(HSQUIRRELVM v) {
    sq_resurrectunreachable(v);
    return 1;
}

// Each row gives name, function, parameter count and type mask. The count includes `this`: a
// positive one is exact, a negative one is a minimum, and 0 means no check. For instance -2 with
// ".n" asks for at least one argument, which must be a number. The row with a null name ends the
// table, as the registration loop stops there.
const SQRegFunction base_funcs[] = {{"seterrorhandler", base_seterrorhandler, 2, nullptr},
                                    {"setdebughook", base_setdebughook, 2, nullptr},
                                    {"enabledebuginfo", base_enabledebuginfo, 2, nullptr},
                                    {"getstackinfos", base_getstackinfos, 2, ".n"},
                                    {"getroottable", base_getroottable, 1, nullptr},
                                    {"setroottable", base_setroottable, 2, nullptr},
                                    {"getconsttable", base_getconsttable, 1, nullptr},
                                    {"setconsttable", base_setconsttable, 2, nullptr},
                                    {"assert", base_assert, 2, nullptr},
                                    {"print", base_print, 2, nullptr},
                                    {"error", base_error, 2, nullptr},
                                    {"compilestring", base_compilestring, -2, ".ss"},
                                    {"newthread", base_newthread, 2, ".c"},
                                    {"suspend", base_suspend, -1, nullptr},
                                    {"array", base_array, -2, ".n"},
                                    {"type", base_type, 2, nullptr},
                                    {"callee", base_callee, 0, nullptr},
                                    {"dummy", base_dummy, 0, nullptr},
                                    {"collectgarbage", base_collectgarbage, 0, nullptr},
                                    {"resurrectunreachable", base_resurrectunreachable, 0, nullptr},
                                    {nullptr, nullptr, 0, nullptr}};

// ---- shared by several delegates --------------------------------------------------------

// A delegate method that is one API call on stack slot Idx, returning Results values.
template <SQRESULT (*Api)(HSQUIRRELVM, SQInteger), SQInteger Idx, SQInteger Results>
SQInteger ApiMethod(HSQUIRRELVM v) {
    // A negative Idx counts from the top of the stack, so it finds the receiver only when the
    // number of arguments is exact. Functions built this way with a negative Idx therefore need a
    // positive parameter count in their registration row. On failure the API has already set the
    // error.
    return SQ_SUCCEEDED(Api(v, Idx)) ? Results : SQ_ERROR;
}

SQInteger obj_len(HSQUIRRELVM v) {
    sq_pushinteger(v, sq_getsize(v, 1));
    return 1;
}

SQInteger obj_weakref(HSQUIRRELVM v) {
    sq_weakref(v, 1);
    return 1;
}

SQInteger obj_tostring(HSQUIRRELVM v) {
    if (SQ_FAILED(sq_tostring(v, 1))) return SQ_ERROR;
    return 1;
}

constexpr SQFUNCTION obj_clear = ApiMethod<sq_clear, -1, 0>;

// The receiver is at -2 and the key on top; the API replaces the key with the value found, which
// is then the result.
constexpr SQFUNCTION obj_rawget = ApiMethod<sq_rawget, -2, 1>;

// The stack is receiver, key, value from -3 up. The API pops key and value, and with zero results
// the script gets null.
constexpr SQFUNCTION obj_rawset = ApiMethod<sq_rawset, -3, 0>;

SQInteger obj_rawin(HSQUIRRELVM v) {
    // A missing key makes the API call fail, and here that is the answer rather than an error; a
    // slot that exists but holds null counts as present. When a value was found it stays below the
    // bool, which does no harm because only the top value is returned.
    SQBool res = SQ_SUCCEEDED(sq_rawget(v, -2)) ? SQTrue : SQFalse;
    sq_pushbool(v, res);
    return 1;
}

// ---- numbers ----------------------------------------------------------------------------

// tofloat and tointeger: the receiver read as a number (a bool is 0 or 1, a string is parsed)
// and handed to push; null for any other type.
SQInteger PushAsNumber(HSQUIRRELVM v, void (*push)(HSQUIRRELVM, const SQObjectPtr&)) {
    SQObjectPtr& o = Arg(v, 1);
    // The switch first brings every accepted type to a number, and push then converts that to the
    // type wanted. So "3.7".tointeger() is parsed to the float 3.7 and cut to 3, the same way the
    // number 3.7 would be.
    SQObjectPtr num;
    switch (type(o)) {
    case OT_INTEGER:
    case OT_FLOAT:
        num = o;
        break;
    case OT_BOOL:
        num = (SQInteger)(_integer(o) ? 1 : 0);
        break;
    case OT_STRING:
        if (!Str2Num(_stringval(o), num)) return sq_throwerror(v, "cannot convert the string");
        break;
    default:
        sq_pushnull(v);
        return 1;
    }
    push(v, num);
    return 1;
}

SQInteger number_tofloat(HSQUIRRELVM v) {
    return PushAsNumber(v,
                        [](HSQUIRRELVM vm, const SQObjectPtr& n) { sq_pushfloat(vm, tofloat(n)); });
}

SQInteger number_tointeger(HSQUIRRELVM v) {
    return PushAsNumber(
        v, [](HSQUIRRELVM vm, const SQObjectPtr& n) { sq_pushinteger(vm, tointeger(n)); });
}

SQInteger number_tochar(HSQUIRRELVM v) {
    SQObjectPtr& o = Arg(v, 1);
    // Only the low byte survives the cast: 321 is 256 + 65 and gives "A".
    SQChar c = (SQChar)tointeger(o);
    // The explicit length is needed because c is a lone character with no terminating zero. It
    // also lets 0 give a string of one zero byte.
    sq_pushstring(v, &c, 1);
    return 1;
}

const SQRegFunction number_delegate[] = {
    {"tointeger", number_tointeger, 1, "n|b"}, {"tofloat", number_tofloat, 1, "n|b"},
    {"tostring", obj_tostring, 1, "."},        {"tochar", number_tochar, 1, "n|b"},
    {"weakref", obj_weakref, 1, nullptr},      {nullptr, nullptr, 0, nullptr}};

// ---- strings ----------------------------------------------------------------------------

// Resolves slice bounds (negative counts from the end) or raises the library's errors.
bool SliceBounds(HSQUIRRELVM v, SQInteger len, SQInteger& sidx, SQInteger& eidx) {
    SQInteger top = sq_gettop(v);
    // A missing bound keeps its default, so no arguments select the whole range. With len 5, the
    // bounds -3 and -1 become 2 and 4 and select two elements.
    sidx = 0;
    eidx = len;
    if (top > 1) sq_getinteger(v, 2, &sidx);
    if (top > 2) sq_getinteger(v, 3, &eidx);
    if (sidx < 0) sidx = len + sidx;
    if (eidx < 0) eidx = len + eidx;
    if (eidx < sidx) return sq_throwerror(v, "wrong indexes"), false;
    // As eidx is known to be at least sidx here, these two tests are enough to give 0 <= sidx <=
    // eidx <= len, which callers rely on when they index and allocate. Equal bounds are valid and
    // select nothing, even at len.
    if (eidx > len || sidx < 0) return sq_throwerror(v, "slice out of range"), false;
    return true;
}

SQInteger string_slice(HSQUIRRELVM v) {
    SQObjectPtr o = Arg(v, 1);
    SQInteger sidx, eidx;
    if (!SliceBounds(v, _string(o)->_len, sidx, eidx)) return SQ_ERROR;
    sq_pushstring(v, _stringval(o) + sidx, eidx - sidx);
    return 1;
}

// Searches as C strings do (the text from the start and the pattern end at their first zero
// byte); a start at or past the end finds nothing.
SQInteger string_find(HSQUIRRELVM v) {
    SQInteger top = sq_gettop(v), start_idx = 0;
    const SQChar *str, *substr;
    if (top > 1 && SQ_SUCCEEDED(sq_getstring(v, 1, &str)) &&
        SQ_SUCCEEDED(sq_getstring(v, 2, &substr))) {
        if (top > 2) sq_getinteger(v, 3, &start_idx);
        // A negative start is not counted from the end as in slice; it finds nothing, and the
        // script gets null.
        if (start_idx >= 0 && start_idx < sq_getsize(v, 1)) {
            const SQChar* ret = strstr(str + start_idx, substr);
            if (ret) {
                // The index counts from the start of the whole string, not from start_idx: looking
                // for "l" in "hello" from 3 gives 3. An empty pattern matches at start_idx itself.
                sq_pushinteger(v, (SQInteger)(ret - str));
                return 1;
            }
        }
        return 0;
    }
    return sq_throwerror(v, "invalid param");
}

SQInteger string_case(HSQUIRRELVM v, bool upper) {
    SQObjectPtr o = Arg(v, 1);
    // Works on a copy, as script strings are shared and must not change in place. Giving the
    // length keeps zero bytes inside the text.
    std::string s(_stringval(o), (size_t)_string(o)->_len);
    // The cast to unsigned char matters: toupper and tolower are undefined for negative values,
    // which bytes above 127 can be when char is signed. Case is changed byte by byte in the
    // current C locale.
    for (char& c : s)
        c = (char)(upper ? toupper((unsigned char)c) : tolower((unsigned char)c));
    sq_pushstring(v, s.data(), (SQInteger)s.size());
    return 1;
}
SQInteger string_tolower(HSQUIRRELVM v) {
    return string_case(v, false);
}
SQInteger string_toupper(HSQUIRRELVM v) {
    return string_case(v, true);
}

// Spaces in a mask are ignored; they only line up the letters. Type letters for optional
// arguments, such as the two numbers of slice, apply only when those arguments are given.
const SQRegFunction string_delegate[] = {{"len", obj_len, 1, "s"},
                                         {"tointeger", number_tointeger, 1, "s"},
                                         {"tofloat", number_tofloat, 1, "s"},
                                         {"tostring", obj_tostring, 1, "."},
                                         {"slice", string_slice, -1, " s n  n"},
                                         {"find", string_find, -2, "s s n "},
                                         {"tolower", string_tolower, 1, "s"},
                                         {"toupper", string_toupper, 1, "s"},
                                         {"weakref", obj_weakref, 1, nullptr},
                                         {nullptr, nullptr, 0, nullptr}};

// ---- tables -----------------------------------------------------------------------------

SQInteger table_rawdelete(HSQUIRRELVM v) {
    // SQTrue leaves the removed value on the stack, and that is what the script gets.
    if (SQ_FAILED(sq_rawdeleteslot(v, 1, SQTrue))) return SQ_ERROR;
    return 1;
}

SQInteger table_setdelegate(HSQUIRRELVM v) {
    if (SQ_FAILED(sq_setdelegate(v, -2))) return SQ_ERROR;
    // sq_setdelegate has popped the delegate, so the table is on top now. Returning it lets a
    // script chain calls or set the delegate while creating the table. Null is accepted as the
    // delegate and removes the present one.
    sq_push(v, -1);
    return 1;
}

constexpr SQFUNCTION table_getdelegate = ApiMethod<sq_getdelegate, -1, 1>;

const SQRegFunction table_delegate[] = {{"len", obj_len, 1, "t"},
                                        {"rawget", obj_rawget, 2, "t"},
                                        {"rawset", obj_rawset, 3, "t"},
                                        {"rawdelete", table_rawdelete, 2, "t"},
                                        {"rawin", obj_rawin, 2, "t"},
                                        {"weakref", obj_weakref, 1, nullptr},
                                        {"tostring", obj_tostring, 1, "."},
                                        {"clear", obj_clear, 1, "."},
                                        {"setdelegate", table_setdelegate, 2, ".t|o"},
                                        {"getdelegate", table_getdelegate, 1, "."},
                                        {nullptr, nullptr, 0, nullptr}};

// ---- arrays -----------------------------------------------------------------------------

constexpr SQFUNCTION array_append = ApiMethod<sq_arrayappend, -2, 0>;

SQInteger array_extend(HSQUIRRELVM v) {
    SQArray* a = _array(Arg(v, 1));
    SQArray* b = _array(Arg(v, 2));
    // The count is fixed before anything is added. When an array extends itself its size grows
    // during the loop, and [1, 2] must end as [1, 2, 1, 2] instead of growing forever.
    SQInteger n = b->Size(); // the same array may be both
    // Reserving first means the appends below do not reallocate, so when both arrays are the same
    // the element being copied stays in place.
    a->_values.reserve(a->_values.size() + (size_t)n);
    for (SQInteger i = 0; i < n; i++)
        a->_values.push_back(b->_values[i]);
    return 0;
}

SQInteger array_pop(HSQUIRRELVM v) {
    return SQ_SUCCEEDED(sq_arraypop(v, 1, SQTrue)) ? 1 : SQ_ERROR;
}

SQInteger array_top(HSQUIRRELVM v) {
    SQArray* a = _array(Arg(v, 1));
    if (a->_values.empty()) return sq_throwerror(v, "top() on a empty array");
    return PushResult(v, a->_values.back());
}

SQInteger array_insert(HSQUIRRELVM v) {
    SQArray* a = _array(Arg(v, 1));
    SQInteger idx = tointeger(Arg(v, 2));
    // An index equal to the size is allowed and appends; a fractional index is cut to its integer
    // part.
    if (idx < 0 || idx > a->Size()) return sq_throwerror(v, "index out of range");
    SQObjectPtr val = Arg(v, 3);
    a->_values.insert(a->_values.begin() + idx, val);
    return 0;
}

SQInteger array_remove(HSQUIRRELVM v) {
    SQArray* a = _array(Arg(v, 1));
    SQObjectPtr& o = Arg(v, 2);
    if (!sq_isnumeric(o)) return sq_throwerror(v, "wrong type");
    SQInteger idx = tointeger(o);
    SQObjectPtr val;
    // Get both checks the range and fetches the value, so idx is valid for the erase below. val
    // keeps the element alive after it has left the array.
    if (!a->Get(idx, val)) return sq_throwerror(v, "idx out of range");
    a->_values.erase(a->_values.begin() + idx);
    return PushResult(v, val);
}

SQInteger array_resize(HSQUIRRELVM v) {
    SQArray* a = _array(Arg(v, 1));
    SQObjectPtr& nsize = Arg(v, 2);
    if (!sq_isnumeric(nsize)) return sq_throwerror(v, "size must be a number");
    SQInteger n = tointeger(nsize);
    // Checked here because the size is meant as an element count further on, where a negative
    // number would have no sensible meaning. Growing adds copies of fill, null when it is omitted;
    // shrinking drops elements from the end.
    if (n < 0) return sq_throwerror(v, "negative size");
    SQObjectPtr fill;
    if (sq_gettop(v) > 2) fill = Arg(v, 3);
    a->Resize(n, fill);
    return 0;
}

constexpr SQFUNCTION array_reverse = ApiMethod<sq_arrayreverse, -1, 0>;

// Calls the function at stack slot func with `this` = self and the arguments as
// sq_call(v, n, SQTrue, SQFalse) does, and leaves the stack as it was; the result goes to res. A
// script closure, when the stack has room, is entered straight through the VM: sort, map and
// friends call it once an item or more.
template <class... Args>
bool CallAt(HSQUIRRELVM v, SQInteger func, const SQObjectPtr& self, SQObjectPtr& res,
            const Args&... args) {
    const SQInteger nparams = 1 + (SQInteger)sizeof...(args);
    // The absolute stack top on entry; the fast path cuts the stack back to it, whatever the
    // outcome.
    SQInteger top = v->_top;
    // The fast path pushes one closure and nparams values without growing the stack, so room for
    // them plus the VM's minimum overhead is checked first. Native closures, other callables and a
    // nearly full stack take the API route below.
    if (type(Arg(v, func)) == OT_CLOSURE &&
        top + 1 + nparams + SQ_MIN_STACK_OVERHEAD <= (SQInteger)v->_stack.size()) {
        v->Push(Arg(v, func));
        v->Push(self);
        (v->Push(args), ...);
        // The closure was pushed at index top, so `this` lies at top + 1 and the arguments follow;
        // that is the base of the new call's frame. With top 10 and one argument they sit at 10,
        // 11 and 12, and nparams is 2. The false keeps the error handler from being called.
        bool ok = v->Execute(v->_stack[top], nparams, top + 1, res, false);
        // Popping one by one clears each slot, so references to the closure and arguments are not
        // left above the top.
        while (v->_top > top)
            v->Pop();
        return ok;
    }
    sq_push(v, func);
    sq_pushobject(v, self);
    (sq_pushobject(v, args), ...);
    // sq_call pops the arguments but leaves the closure. A failure therefore leaves one value to
    // pop, and a success two, the closure and the result.
    if (SQ_FAILED(sq_call(v, nparams, SQTrue, SQFalse))) {
        sq_pop(v, 1);
        return false;
    }
    res = v->Top();
    sq_pop(v, 2);
    return true;
}

// Compares two values for sort(), with the script's function (at stack slot func) when given;
// the function answers with any number, which counts by its integer part.
bool SortCompare(HSQUIRRELVM v, const SQObjectPtr& a, const SQObjectPtr& b, SQInteger func,
                 SQInteger& ret) {
    if (func < 0) {
        // ObjCmp can leave by a C++ exception, for example from a failing comparison of two
        // values. It is turned into false here because the rest of the sort reports errors by
        // return value.
        try {
            return v->ObjCmp(a, b, ret);
        } catch (const SQRaise&) {
            return false;
        }
    }
    SQObjectPtr res;
    if (!CallAt(v, func, v->_roottable, res, a, b)) {
        // An error text raised by the compare function itself is kept; any other kind of error
        // value is replaced by a general message.
        if (!sq_isstring(v->_lasterror)) v->SetError("compare func failed");
        return false;
    }
    if (!sq_isnumeric(res))
        return v->SetError("numeric value expected as return value of the compare function");
    // A fraction is cut towards zero, so an answer of 0.5 or -0.9 counts as equal.
    ret = tointeger(res);
    return true;
}

// Compares the elements at i and j. Two integers compare where they lie, without a function;
// anything else is compared from copies, as the compare function may change the array.
bool SortCompareAt(HSQUIRRELVM v, SQArray* arr, SQInteger i, SQInteger j, SQInteger func,
                   SQInteger& ret) {
    // Both indexes must be in range already: the operator does no checking here, so the heap sort
    // calls SortChanged just before.
    const SQObjectPtr &x = arr->_values[i], &y = arr->_values[j];
    if (func < 0 && type(x) == OT_INTEGER && type(y) == OT_INTEGER) {
        ret = _integer(x) < _integer(y) ? -1 : _integer(x) == _integer(y) ? 0 : 1;
        return true;
    }
    SQObjectPtr a = x, b = y;
    return SortCompare(v, a, b, func, ret);
}

// The compare function may change the array it sorts; the heap sort checks its bounds at every
// step instead of reading past the end.
bool SortChanged(HSQUIRRELVM v, SQArray* arr, SQInteger last) {
    // last is the highest index about to be used. True means that an error has been raised and the
    // sort must stop. Only an array grown too short counts: elements added or replaced by the
    // compare function go unnoticed.
    if (last < arr->Size()) return false;
    return !v->SetError("array changed while sorting");
}

// Moves the element at root down until no child is larger; bottom is the last index of the heap,
// inclusive. Children of n are 2n and 2n + 1 with indexes from 0, so node 0 has itself and 1 as
// children. Returns false once an error has been raised.
bool HeapSiftDown(HSQUIRRELVM v, SQArray* arr, SQInteger root, SQInteger bottom, SQInteger func) {
    SQInteger ret;
    while (root * 2 <= bottom) {
        SQInteger child = root * 2;
        // When child is bottom there is no second child to compare with. Otherwise the larger of
        // the two is taken, and the right one on a tie.
        if (child != bottom) {
            if (SortChanged(v, arr, child + 1)) return false;
            if (!SortCompareAt(v, arr, child, child + 1, func, ret)) return false;
            if (ret <= 0) child++;
        }
        if (SortChanged(v, arr, child)) return false;
        if (!SortCompareAt(v, arr, root, child, func, ret)) return false;
        if (ret >= 0) break;
        // At node 0 the chosen child can be 0 itself. Comparing an element with itself should give
        // 0 and end the loop above; a negative answer gets here and, without this test, would swap
        // the element with itself forever.
        if (root == child) return v->SetError("inconsistent compare function");
        // The compare function has just run and may have shortened the array since the last check,
        // so the range is tested again before the swap.
        if (SortChanged(v, arr, child)) return false;
        std::swap(arr->_values[root], arr->_values[child]);
        root = child;
    }
    return true;
}

SQInteger array_sort(HSQUIRRELVM v) {
    SQInteger func = -1;
    // Holds a reference to the array while the compare function runs script code.
    SQObjectPtr o = Arg(v, 1);
    SQArray* a = _array(o);
    if (a->Size() > 1) {
        if (sq_gettop(v) == 2) func = 2;
        SQInteger size = a->Size();
        // First builds a heap with the largest element at 0, working back from the middle, as
        // later nodes have no children. [3, 1, 2] becomes [3, 2, 1].
        for (SQInteger i = size / 2; i >= 0; i--)
            if (!HeapSiftDown(v, a, i, size - 1, func)) return SQ_ERROR;
        // Then the largest element is swapped to the end and the heap, one shorter, is repaired.
        // From [3, 2, 1] the steps give [1, 2, 3], [2, 1, 3] and [1, 2, 3]. The sort works in
        // place and is not stable, so equal elements may change order; an error midway leaves the
        // array partly sorted.
        for (SQInteger i = size - 1; i >= 1; i--) {
            if (SortChanged(v, a, i)) return SQ_ERROR;
            std::swap(a->_values[0], a->_values[i]);
            if (!HeapSiftDown(v, a, 0, i - 1, func)) return SQ_ERROR;
        }
    }
    return 0;
}

SQInteger array_slice(HSQUIRRELVM v) {
    SQObjectPtr o = Arg(v, 1);
    SQArray* a = _array(o);
    SQInteger sidx, eidx;
    if (!SliceBounds(v, a->Size(), sidx, eidx)) return SQ_ERROR;
    SQArray* arr = SQArray::Create(_ss(v), eidx - sidx);
    SQObjectPtr keep(arr);
    // The bounds are checked, so each Get succeeds. As Get reads through weak references, the new
    // array holds their targets and keeps them alive.
    for (SQInteger i = sidx; i < eidx; i++)
        a->Get(i, arr->_values[i - sidx]);
    return PushResult(v, keep);
}

// map, apply, reduce and filter visit the items the array had when they started; an item the
// callback has removed meanwhile reads as the last one read before it.
bool MapArray(HSQUIRRELVM v, const SQObjectPtr& src, SQArray* dest) {
    SQArray* a = _array(src);
    SQInteger size = a->Size();
    SQObjectPtr item;
    for (SQInteger n = 0; n < size; n++) {
        SQObjectPtr res;
        a->Get(n, item);
        // The source array is passed as `this`. On an error the loop stops where it is: map throws
        // its new array away, but with apply the items already visited keep their new values.
        if (!CallAt(v, 2, src, res, item)) return false;
        // Set ignores an index out of range. That matters for apply, where dest is the source
        // array and the callback may have shortened it.
        dest->Set(n, res);
    }
    return true;
}

SQInteger array_map(HSQUIRRELVM v) {
    SQObjectPtr o = Arg(v, 1);
    SQObjectPtr dest(SQArray::Create(_ss(v), _array(o)->Size()));
    if (!MapArray(v, o, _array(dest))) return SQ_ERROR;
    return PushResult(v, dest);
}

SQInteger array_apply(HSQUIRRELVM v) {
    SQObjectPtr o = Arg(v, 1);
    // Source and destination are the same array. This works because each item is read before its
    // own slot is written, and later items are still the old ones unless the callback changes
    // them.
    return MapArray(v, o, _array(o)) ? 0 : SQ_ERROR;
}

SQInteger array_reduce(HSQUIRRELVM v) {
    SQObjectPtr o = Arg(v, 1);
    SQArray* a = _array(o);
    SQInteger size = a->Size();
    // An empty array gives null. An array of one element gives that element, and the callback is
    // not called.
    if (size == 0) return 0;
    SQObjectPtr res, item;
    a->Get(0, res);
    for (SQInteger n = 1; n < size; n++) {
        a->Get(n, item);
        // A separate result, because res is an argument of the same call and must not be
        // overwritten while the call uses it. Summing [1, 2, 3] takes res from 1 to 3 to 6.
        SQObjectPtr r;
        if (!CallAt(v, 2, o, r, res, item)) return SQ_ERROR;
        res = r;
    }
    return PushResult(v, res);
}

SQInteger array_filter(HSQUIRRELVM v) {
    SQObjectPtr o = Arg(v, 1);
    SQArray* a = _array(o);
    SQInteger size = a->Size();
    SQObjectPtr dest(SQArray::Create(_ss(v), 0));
    SQObjectPtr item;
    for (SQInteger n = 0; n < size; n++) {
        a->Get(n, item);
        SQObjectPtr r;
        // The callback gets the index first and then the item, unlike map and reduce, which pass
        // no index.
        if (!CallAt(v, 2, o, r, SQObjectPtr(n), item)) return SQ_ERROR;
        if (!sq_isfalse(r)) _array(dest)->_values.push_back(item);
    }
    return PushResult(v, dest);
}

SQInteger array_find(HSQUIRRELVM v) {
    SQObjectPtr o = Arg(v, 1);
    SQObjectPtr val = Arg(v, 2);
    SQArray* a = _array(o);
    SQObjectPtr item;
    for (SQInteger n = 0; n < a->Size(); n++) {
        bool eq = false;
        a->Get(n, item);
        v->IsEqual(item, val, eq);
        if (eq) {
            // The first match wins and its index is returned; no match gives null. A script should
            // test the result against null, since index 0 counts as false.
            sq_pushinteger(v, n);
            return 1;
        }
    }
    return 0;
}

const SQRegFunction array_delegate[] = {{"len", obj_len, 1, "a"},
                                        {"append", array_append, 2, "a"},
                                        {"extend", array_extend, 2, "aa"},
                                        {"push", array_append, 2, "a"},
                                        {"pop", array_pop, 1, "a"},
                                        {"top", array_top, 1, "a"},
                                        {"insert", array_insert, 3, "an"},
                                        {"remove", array_remove, 2, "an"},
                                        {"resize", array_resize, -2, "an"},
                                        {"reverse", array_reverse, 1, "a"},
                                        {"sort", array_sort, -1, "ac"},
                                        {"slice", array_slice, -1, "ann"},
                                        {"weakref", obj_weakref, 1, nullptr},
                                        {"tostring", obj_tostring, 1, "."},
                                        {"clear", obj_clear, 1, "."},
                                        {"map", array_map, 2, "ac"},
                                        {"apply", array_apply, 2, "ac"},
                                        {"reduce", array_reduce, 2, "ac"},
                                        {"filter", array_filter, 2, "ac"},
                                        {"find", array_find, 2, "a."},
                                        {nullptr, nullptr, 0, nullptr}};

// ---- closures ---------------------------------------------------------------------------

SQInteger closure_call(HSQUIRRELVM v) {
    // Slot 1 is the function itself, so it is left out of the count. f.call(env, a, b) has four
    // values on the stack and makes a call with three, env being `this`.
    return SQ_SUCCEEDED(sq_call(v, sq_gettop(v) - 1, SQTrue, SQTrue)) ? 1 : SQ_ERROR;
}

SQInteger closure_pcall(HSQUIRRELVM v) {
    // Differs from call only in the last argument: the error handler is not called. The error
    // still reaches the calling script and can be caught there.
    return SQ_SUCCEEDED(sq_call(v, sq_gettop(v) - 1, SQTrue, SQFalse)) ? 1 : SQ_ERROR;
}

SQInteger closure_acall_impl(HSQUIRRELVM v, SQBool raiseerror) {
    SQObjectPtr arr = Arg(v, 2);
    SQArray* a = _array(arr);
    SQInteger nparams = a->Size();
    // sq_call expects the function below its arguments, so it is copied above the array first. The
    // array's first element serves as `this`: f.acall([env, 1, 2]) is the same as f.call(env, 1,
    // 2).
    sq_push(v, 1);
    for (SQInteger i = 0; i < nparams; i++)
        sq_pushobject(v, a->_values[i]);
    return SQ_SUCCEEDED(sq_call(v, nparams, SQTrue, raiseerror)) ? 1 : SQ_ERROR;
}
SQInteger closure_acall(HSQUIRRELVM v) {
    return closure_acall_impl(v, SQTrue);
}
SQInteger closure_pacall(HSQUIRRELVM v) {
    return closure_acall_impl(v, SQFalse);
}

SQInteger closure_bindenv(HSQUIRRELVM v) {
    // The API leaves the closure in slot 1 as it was and pushes a new one bound to the
    // environment, which is the result.
    if (SQ_FAILED(sq_bindenv(v, 1))) return SQ_ERROR;
    return 1;
}

SQInteger closure_getinfos(HSQUIRRELVM v) {
    SQObjectPtr o = Arg(v, 1);
    SQObjectPtr res(SQTable::Create(_ss(v), 4));
    SQTable* t = _table(res);
    SQSharedState* ss = _ss(v);
    if (type(o) == OT_CLOSURE) {
        SQFunctionProto* f = _closure(o)->Proto();
        // A function with variable arguments gets one more entry, filled with "..." at the end of
        // the list below.
        SQInteger nparams = (SQInteger)f->_parameters.size() + (f->_varparams ? 1 : 0);
        SQObjectPtr params(SQArray::Create(ss, nparams));
        SQObjectPtr defparams(SQArray::Create(ss, (SQInteger)f->_defaultparams.size()));
        for (SQInteger n = 0; n < (SQInteger)f->_parameters.size(); n++)
            _array(params)->Set(n, f->_parameters[n]);
        // The prototype gives only the number of defaults here; the values come from the closure,
        // since they are evaluated when the closure is created and may differ between closures of
        // one prototype.
        for (SQInteger j = 0; j < (SQInteger)f->_defaultparams.size(); j++)
            _array(defparams)->Set(j, _closure(o)->_defaultparams[j]);
        if (f->_varparams) _array(params)->Set(nparams - 1, SQObjectPtr(ss->Str("...")));
        t->NewSlot(SQObjectPtr(ss->Str("native")), SQObjectPtr(false));
        t->NewSlot(SQObjectPtr(ss->Str("name")), f->_name);
        t->NewSlot(SQObjectPtr(ss->Str("src")), f->_sourcename);
        t->NewSlot(SQObjectPtr(ss->Str("parameters")), params);
        t->NewSlot(SQObjectPtr(ss->Str("varargs")), SQObjectPtr((SQInteger)f->_varparams));
        t->NewSlot(SQObjectPtr(ss->Str("defparams")), defparams);
    } else {
        SQNativeClosure* nc = _nativeclosure(o);
        t->NewSlot(SQObjectPtr(ss->Str("native")), SQObjectPtr(true));
        t->NewSlot(SQObjectPtr(ss->Str("name")), nc->_name);
        t->NewSlot(SQObjectPtr(ss->Str("paramscheck")), SQObjectPtr(nc->_nparamscheck));
        // Stays null when the native function has no type check, so a script can tell that from an
        // array of masks.
        SQObjectPtr typecheck;
        if (!nc->_typecheck.empty()) {
            typecheck = SQObjectPtr(SQArray::Create(ss, (SQInteger)nc->_typecheck.size()));
            for (SQInteger n = 0; n < (SQInteger)nc->_typecheck.size(); n++)
                _array(typecheck)->Set(n, SQObjectPtr(nc->_typecheck[n]));
        }
        t->NewSlot(SQObjectPtr(ss->Str("typecheck")), typecheck);
    }
    return PushResult(v, res);
}

const SQRegFunction closure_delegate[] = {{"call", closure_call, -1, "c"},
                                          {"pcall", closure_pcall, -1, "c"},
                                          {"acall", closure_acall, 2, "ca"},
                                          {"pacall", closure_pacall, 2, "ca"},
                                          {"weakref", obj_weakref, 1, nullptr},
                                          {"tostring", obj_tostring, 1, "."},
                                          {"bindenv", closure_bindenv, 2, "c x|y|t"},
                                          {"getinfos", closure_getinfos, 1, "c"},
                                          {nullptr, nullptr, 0, nullptr}};

// ---- generators, classes, instances, weak references ------------------------------------

SQInteger generator_getstatus(HSQUIRRELVM v) {
    SQObjectPtr& o = Arg(v, 1);
    switch (_generator(o)->_state) {
    case SQGenerator::eSuspended:
        sq_pushstring(v, "suspended", -1);
        break;
    case SQGenerator::eRunning:
        sq_pushstring(v, "running", -1);
        break;
    case SQGenerator::eDead:
        sq_pushstring(v, "dead", -1);
        break;
    }
    return 1;
}

const SQRegFunction generator_delegate[] = {{"getstatus", generator_getstatus, 1, "g"},
                                            {"weakref", obj_weakref, 1, nullptr},
                                            {"tostring", obj_tostring, 1, "."},
                                            {nullptr, nullptr, 0, nullptr}};

constexpr SQFUNCTION class_getattributes = ApiMethod<sq_getattributes, -2, 1>;

constexpr SQFUNCTION class_setattributes = ApiMethod<sq_setattributes, -3, 1>;

// Creates the instance without calling the class's constructor.
constexpr SQFUNCTION class_instance = ApiMethod<sq_createinstance, -1, 1>;

constexpr SQFUNCTION class_getbase = ApiMethod<sq_getbase, -1, 1>;

SQInteger class_newmember(HSQUIRRELVM v, bool raw) {
    // The API wants name, value and attributes on top, in that order, so the stack is brought to
    // that shape. Five values mean a static flag is last, and it is popped; three mean no
    // attributes were given, and null is pushed. Four already fit.
    SQInteger top = sq_gettop(v);
    SQBool bstatic = SQFalse;
    if (top == 5) {
        sq_tobool(v, -1, &bstatic);
        sq_pop(v, 1);
    }
    if (top < 4) sq_pushnull(v);
    // Copied now because the API call below pops the attributes along with the name and value.
    SQObjectPtr attrs = stack_get(v, -1);
    // The raw form adds the member directly, without calling a _newmember metamethod.
    SQRESULT r = raw ? sq_rawnewmember(v, 1, bstatic) : sq_newmember(v, 1, bstatic);
    if (SQ_FAILED(r)) return SQ_ERROR;
    return PushResult(v, attrs); // what 3.0 answers: the member's attributes
}
SQInteger class_newmember_f(HSQUIRRELVM v) {
    return class_newmember(v, false);
}
SQInteger class_rawnewmember_f(HSQUIRRELVM v) {
    return class_newmember(v, true);
}

const SQRegFunction class_delegate[] = {{"getattributes", class_getattributes, 2, "y."},
                                        {"setattributes", class_setattributes, 3, "y.."},
                                        {"rawget", obj_rawget, 2, "y"},
                                        {"rawset", obj_rawset, 3, "y"},
                                        {"rawin", obj_rawin, 2, "y"},
                                        {"weakref", obj_weakref, 1, nullptr},
                                        {"tostring", obj_tostring, 1, "."},
                                        {"instance", class_instance, 1, "y"},
                                        {"getbase", class_getbase, 1, "y"},
                                        {"newmember", class_newmember_f, -3, "y"},
                                        {"rawnewmember", class_rawnewmember_f, -3, "y"},
                                        {nullptr, nullptr, 0, nullptr}};

constexpr SQFUNCTION instance_getclass = ApiMethod<sq_getclass, 1, 1>;

const SQRegFunction instance_delegate[] = {
    {"getclass", instance_getclass, 1, "x"}, {"rawget", obj_rawget, 2, "x"},
    {"rawset", obj_rawset, 3, "x"},          {"rawin", obj_rawin, 2, "x"},
    {"weakref", obj_weakref, 1, nullptr},    {"tostring", obj_tostring, 1, "."},
    {nullptr, nullptr, 0, nullptr}};

constexpr SQFUNCTION weakref_ref = ApiMethod<sq_getweakrefval, 1, 1>;

const SQRegFunction weakref_delegate[] = {{"ref", weakref_ref, 1, "r"},
                                          {"weakref", obj_weakref, 1, nullptr},
                                          {"tostring", obj_tostring, 1, "."},
                                          {nullptr, nullptr, 0, nullptr}};

SQInteger thread_call(HSQUIRRELVM v) {
    SQObjectPtr o = Arg(v, 1);
    HSQUIRRELVM th = _thread(o);
    // 3.0 called whatever the suspended thread's stack held and raised no error of its own:
    // null is raised, and the thread is left suspended as it was.
    if (sq_getvmstate(th) == SQ_VMSTATE_SUSPENDED) {
        sq_pushnull(v);
        return sq_throwobject(v);
    }
    if (sq_getvmstate(th) != SQ_VMSTATE_IDLE) return sq_throwerror(v, "wrong status");
    if (sq_gettop(th) < 1) return sq_throwerror(v, "no function to call");
    // Drops whatever an earlier run left above the function, so a finished thread can be called
    // again from the start.
    sq_settop(th, 1); // the thread's function
    // The count includes the thread in slot 1, and the root table pushed as `this` takes its
    // place. th.call(a, b) has three values on v and passes three: root table, a, b.
    SQInteger nparams = sq_gettop(v);
    sq_pushroottable(th);
    for (SQInteger i = 2; i <= nparams; i++)
        sq_move(th, v, i);
    if (SQ_SUCCEEDED(sq_call(th, nparams, SQTrue, SQTrue))) {
        // The result lies on the thread's own stack and has to be copied to the caller's. If the
        // thread suspended instead of finishing, this is the value it passed to suspend.
        sq_move(v, th, -1);
        sq_pop(th, 1);
        return 1;
    }
    sq_settop(th, 1);
    // Each VM keeps its own last error, so it is copied for the caller's VM to raise.
    v->_lasterror = th->_lasterror;
    return SQ_ERROR;
}

SQInteger thread_wakeup(HSQUIRRELVM v) {
    SQObjectPtr o = Arg(v, 1);
    HSQUIRRELVM th = _thread(o);
    SQInteger state = sq_getvmstate(th);
    if (state == SQ_VMSTATE_IDLE) return sq_throwerror(v, "cannot wakeup a idle thread");
    if (state == SQ_VMSTATE_RUNNING) return sq_throwerror(v, "cannot wakeup a running thread");
    // An argument, when given, becomes the return value of the suspend call the thread is waiting
    // in. It must be on the thread's stack before the wakeup.
    SQBool wakeupret = sq_gettop(v) > 1 ? SQTrue : SQFalse;
    if (wakeupret) sq_move(th, v, 2);
    if (SQ_SUCCEEDED(sq_wakeupvm(th, wakeupret, SQTrue, SQTrue, SQFalse))) {
        sq_move(v, th, -1);
        sq_pop(th, 1);
        // Idle means the thread's function has returned, so the stack is cut back to the function,
        // ready for another call. If the thread suspended again, its stack holds the live frames
        // and is left alone.
        if (sq_getvmstate(th) == SQ_VMSTATE_IDLE) sq_settop(th, 1);
        return 1;
    }
    sq_settop(th, 1);
    v->_lasterror = th->_lasterror;
    return SQ_ERROR;
}

SQInteger thread_getstatus(HSQUIRRELVM v) {
    switch (sq_getvmstate(_thread(Arg(v, 1)))) {
    case SQ_VMSTATE_IDLE:
        sq_pushstring(v, "idle", -1);
        break;
    case SQ_VMSTATE_RUNNING:
        sq_pushstring(v, "running", -1);
        break;
    default:
        sq_pushstring(v, "suspended", -1);
        break;
    }
    return 1;
}

SQInteger thread_getstackinfos(HSQUIRRELVM v) {
    HSQUIRRELVM th = _thread(Arg(v, 1));
    SQInteger level;
    sq_getinteger(v, 2, &level);
    // A thread asking about itself returns the table from its own stack. The route below would
    // remove it again when restoring the top.
    if (th == v) return PushCallStackInfos(v, level);
    SQInteger top = sq_gettop(th);
    SQInteger found = PushCallStackInfos(th, level);
    if (found) sq_move(v, th, -1);
    // Restores the thread's stack exactly, since it may be suspended in the middle of a call. When
    // no table was pushed this changes nothing, and the 0 returned gives the script null.
    sq_settop(th, top);
    return found;
}

const SQRegFunction thread_delegate[] = {{"call", thread_call, -1, "v"},
                                         {"wakeup", thread_wakeup, -1, "v"},
                                         {"getstatus", thread_getstatus, 1, "v"},
                                         {"weakref", obj_weakref, 1, nullptr},
                                         {"getstackinfos", thread_getstackinfos, 2, "vn"},
                                         {"tostring", obj_tostring, 1, "."},
                                         {nullptr, nullptr, 0, nullptr}};

SQObjectPtr MakeDelegate(SQSharedState* ss, const SQRegFunction* funcs) {
    SQObjectPtr t(SQTable::Create(ss, 0));
    for (SQInteger i = 0; funcs[i].name; i++) {
        SQNativeClosure* nc = SQNativeClosure::Create(ss, funcs[i].f, 0);
        // Owns the closure until the table holds its own reference to it, as creating the name
        // strings and the slot comes in between.
        SQObjectPtr keep(nc);
        nc->_nparamscheck = funcs[i].nparamscheck;
        nc->_name = SQObjectPtr(ss->Str(funcs[i].name));
        // the registration tables are ours, so their masks are known to be valid
        if (funcs[i].typemask) sq_compiletypemask(nc->_typecheck, funcs[i].typemask);
        // This marker stands for "as many parameters as the mask describes", so it is replaced by
        // the mask's length; a mask of "a." would give 2. The mask must be compiled first.
        if (nc->_nparamscheck == SQ_MATCHTYPEMASKSTRING)
            nc->_nparamscheck = (SQInteger)nc->_typecheck.size();
        _table(t)->NewSlot(SQObjectPtr(ss->Str(funcs[i].name)), keep);
    }
    return t;
}

} // namespace

// The delegates live in the shared state, so all VMs that share it use the same tables. The number
// delegate also serves bools, which is why its masks accept them.
void sq_base_registerdelegates(SQSharedState* ss) {
    ss->_table_default_delegate = MakeDelegate(ss, table_delegate);
    ss->_array_default_delegate = MakeDelegate(ss, array_delegate);
    ss->_string_default_delegate = MakeDelegate(ss, string_delegate);
    ss->_number_default_delegate = MakeDelegate(ss, number_delegate);
    ss->_generator_default_delegate = MakeDelegate(ss, generator_delegate);
    ss->_closure_default_delegate = MakeDelegate(ss, closure_delegate);
    ss->_thread_default_delegate = MakeDelegate(ss, thread_delegate);
    ss->_class_default_delegate = MakeDelegate(ss, class_delegate);
    ss->_instance_default_delegate = MakeDelegate(ss, instance_delegate);
    ss->_weakref_default_delegate = MakeDelegate(ss, weakref_delegate);
}

// Puts the base library into the root table of a new VM.
SQRESULT sq_registerbaselib(HSQUIRRELVM v) {
    // The root table stays at the bottom during the whole function. Each entry pushes a name and a
    // value, and newslot at -3 pops both, so every step starts from the same stack.
    sq_pushroottable(v);
    for (SQInteger i = 0; base_funcs[i].name; i++) {
        sq_pushstring(v, base_funcs[i].name, -1);
        sq_newclosure(v, base_funcs[i].f, 0);
        // Name and parameter check are set while the closure is still on top of the stack; newslot
        // then moves it into the table and pops it.
        sq_setnativeclosurename(v, -1, base_funcs[i].name);
        sq_setparamscheck(v, base_funcs[i].nparamscheck, base_funcs[i].typemask);
        sq_newslot(v, -3, SQFalse);
    }
    sq_pushstring(v, "_versionnumber_", -1);
    sq_pushinteger(v, SQUIRREL_VERSION_NUMBER);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "_version_", -1);
    sq_pushstring(v, SQUIRREL_VERSION, -1);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "_charsize_", -1);
    sq_pushinteger(v, (SQInteger)sizeof(SQChar));
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "_intsize_", -1);
    sq_pushinteger(v, (SQInteger)sizeof(SQInteger));
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "_floatsize_", -1);
    sq_pushinteger(v, (SQInteger)sizeof(SQFloat));
    sq_newslot(v, -3, SQFalse);
    // Removes the root table, leaving the stack as it was on entry.
    sq_pop(v, 1);
    return SQ_OK;
}
