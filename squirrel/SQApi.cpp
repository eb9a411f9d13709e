// The documented C API over the VM. Errors never leave as exceptions: every entry point that can
// fail catches the VM's unwinding and returns SQ_ERROR with the last error set.
#include "SQClass.h"
#include "SQGenerator.h"
#include "SQCompiler.h"
#include "SQVM.h"

#include <algorithm>
#include <cstdlib>

// SQ_TRY opens a block that SQ_CATCH closes, so the two must stand as a pair in one function. A
// variable declared between them is gone after SQ_CATCH, which is why results pushed afterwards
// are declared before SQ_TRY. The handler refers to the VM by the name v, so the enclosing
// function must have a v in scope.
#define SQ_TRY try {
#define SQ_CATCH                                                                                   \
    }                                                                                              \
    catch (const SQRaise&) {                                                                       \
        return SQ_ERROR;                                                                           \
    }                                                                                              \
    catch (const std::bad_alloc&) {                                                                \
        v->OutOfMemory();                                                                          \
        return SQ_ERROR;                                                                           \
    }

// Positive indexes count from 1 at the base of the running frame, negative ones back from the top.
// With _stackbase 10 and _top 14, index 1 is slot 10, while 4 and -1 are both slot 13. No bounds
// are checked. The result refers to the slot itself, so a caller that pops or pushes before it is
// done with the value takes a copy first.
SQObjectPtr& stack_get(HSQUIRRELVM v, SQInteger idx) {
    return idx >= 0 ? v->_stack[v->_stackbase + idx - 1] : v->_stack[v->_top + idx];
}

// Makes sure that n more values fit and that SQ_MIN_STACK_OVERHEAD slots stay free above them.
// When the stack must grow it asks for four times that overhead, so that the next pushes do not
// each grow it again. False means that EnsureStack refused.
static bool ApiGrow(HSQUIRRELVM v, SQInteger n) {
    if (v->_top + n + SQ_MIN_STACK_OVERHEAD <= (SQInteger)v->_stack.size()) return true;
    return v->EnsureStack(v->_top + n + SQ_MIN_STACK_OVERHEAD * 4);
}

// Pushing has no return value, so an entry point built on it reports success even when the value
// was dropped. The top then stays where it was, and only the last error shows what happened.
static void ApiPush(HSQUIRRELVM v, const SQObjectPtr& o) {
    if (!ApiGrow(v, 1)) {
        // the stack is at its limit: the value is dropped and the error recorded
        v->SetError("stack overflow");
        return;
    }
    v->_stack[v->_top++] = o;
}

// The messages are short literals, so they need no formatting (a failed rawget is how native
// code asks whether a key is there, and it asks often).
static SQRESULT ThrowError(HSQUIRRELVM v, const SQChar* msg) {
    v->_lasterror = SQObjectPtr(_ss(v)->Str(msg));
    // A new error starts as unhandled, whatever state the flag was left in by the one before it.
    v->_errorhandled = false;
    return SQ_ERROR;
}

// Like ThrowError it returns SQ_ERROR, so that a caller can record the error and leave in one
// return statement.
static SQRESULT InvalidType(HSQUIRRELVM v, SQObjectType type) {
    v->SetError("unexpected type %s", sq_typename(type));
    return SQ_ERROR;
}

// Declares o as a reference to the slot and returns from the enclosing function when the type does
// not match. It therefore fits only functions that return an SQRESULT, and has to stand as a
// statement of its own, not as the unbraced body of an if.
#define GET_OBJ(v, idx, t, o)                                                                      \
    SQObjectPtr& o = stack_get(v, idx);                                                            \
    if (type(o) != (t)) return InvalidType(v, type(o));

// ---- virtual machine --------------------------------------------------------------------

HSQUIRRELVM sq_open(SQInteger initialstacksize) {
    // The shared state comes first because the VM is built on it. The extra count on the VM is the
    // host's own reference, taken before any initialisation and given back in sq_close. The base
    // library is registered last, when both the shared state and the VM's stack have been set up.
    SQSharedState* ss = new SQSharedState();
    SQVM* v = new SQVM(ss);
    v->_uiRef++;
    ss->Init(v);
    v->Init(nullptr, initialstacksize);
    sq_registerbaselib(v);
    return v;
}

// The new thread uses the shared state of friendvm, and so the same registry, constants and print
// functions, but has a stack of its own. The local keep holds it during Init, and afterwards the
// value pushed on friendvm's stack does. The returned handle is not counted: a host that pops that
// value must hold the thread in some other way.
HSQUIRRELVM sq_newthread(HSQUIRRELVM friendvm, SQInteger initialstacksize) {
    SQSharedState* ss = _ss(friendvm);
    SQVM* v = new SQVM(ss);
    SQObjectPtr keep(v);
    v->Init(friendvm, initialstacksize);
    v->_foreignptr = friendvm->_foreignptr;
    ApiPush(friendvm, keep);
    return v;
}

// Suspension is tested first because a suspended VM still has its frames on the call stack and
// would otherwise be reported as running.
SQInteger sq_getvmstate(HSQUIRRELVM v) {
    if (v->_suspended) return SQ_VMSTATE_SUSPENDED;
    return v->_callsstack.empty() ? SQ_VMSTATE_IDLE : SQ_VMSTATE_RUNNING;
}

// Takes the handler from the top of the stack, where null removes the current one. A value of
// another type is ignored without an error: it stays on the stack and the old handler stays in
// place.
void sq_seterrorhandler(HSQUIRRELVM v) {
    SQObject o = stack_get(v, -1);
    if (sq_isclosure(o) || sq_isnativeclosure(o) || sq_isnull(o)) {
        v->_errorhandler = o;
        v->Pop();
    }
}

// A script hook and a native hook exclude each other: setting one clears the other, here and in
// sq_setnativedebughook. As with the error handler, the value is popped only if its type is
// accepted.
void sq_setdebughook(HSQUIRRELVM v) {
    SQObject o = stack_get(v, -1);
    if (sq_isclosure(o) || sq_isnativeclosure(o) || sq_isnull(o)) {
        v->_debughook = o;
        v->_debughook_native = nullptr;
        v->Pop();
    }
}

void sq_setnativedebughook(HSQUIRRELVM v, SQDEBUGHOOK hook) {
    v->_debughook_native = hook;
    v->_debughook.Null();
}

// Any thread of the group may be passed, since the work is done on the root VM found through the
// shared state. The order matters: the root is finalised and the shared state shut down while both
// still exist, then the reference taken in sq_open is dropped, and the shared state is deleted
// last. No handle of the group may be used afterwards.
void sq_close(HSQUIRRELVM v) {
    SQSharedState* ss = _ss(v);
    SQVM* root = ss->_root_vm;
    root->Finalize();
    ss->Shutdown();
    if (--root->_uiRef == 0) root->Release();
    delete ss;
}

SQInteger sq_getversion() {
    return SQUIRREL_VERSION_NUMBER;
}

void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p) {
    v->_foreignptr = p;
}
SQUserPointer sq_getforeignptr(HSQUIRRELVM v) {
    return v->_foreignptr;
}

// The functions are kept in the shared state, so setting them through one thread changes them for
// all threads that share it. The same goes for the debug info, exception notification and compiler
// error settings further down.
void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc) {
    _ss(v)->_printfunc = printfunc;
    _ss(v)->_errorfunc = errfunc;
}
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v) {
    return _ss(v)->_printfunc;
}
SQPRINTFUNCTION sq_geterrorfunc(HSQUIRRELVM v) {
    return _ss(v)->_errorfunc;
}

// ---- compiler ---------------------------------------------------------------------------

namespace {
// A read position over text that belongs to the caller: ptr is the index of the next character and
// size is the number of characters, so the text needs no terminator.
struct BufState {
    const SQChar* buf;
    SQInteger ptr;
    SQInteger size;
};
// Feeds the lexer one character per call and 0 once ptr has reached size. The cast to unsigned
// char keeps bytes from 0x80 up positive: 0xE9 is returned as 233, where a signed char would give
// -23.
SQInteger buf_lexfeed(SQUserPointer file) {
    BufState* buf = (BufState*)file;
    if (buf->size < (buf->ptr + 1)) return 0;
    return (unsigned char)buf->buf[buf->ptr++];
}
} // namespace

SQRESULT sq_compile(HSQUIRRELVM v, SQLEXREADFUNC read, SQUserPointer p, const SQChar* sourcename,
                    SQBool raiseerror) {
    // The compiler leaves a function prototype in o, and a new closure around it is what gets
    // pushed. On failure nothing is pushed. The return after SQ_CATCH serves the case where
    // compilation reports false without unwinding.
    SQObjectPtr o;
    SQ_TRY
    if (sq_compilesource(v, read, p, sourcename, o, raiseerror != 0, _ss(v)->_debuginfo)) {
        ApiPush(v, SQObjectPtr(SQClosure::Create(_ss(v), _funcproto(o))));
        return SQ_OK;
    }
    SQ_CATCH
    return SQ_ERROR;
}

SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar* s, SQInteger size, const SQChar* sourcename,
                          SQBool raiseerror) {
    // This reader lives in the frame of this function, which is long enough because it is handed
    // only to the sq_compile call below.
    BufState buf{s, 0, size};
    return sq_compile(v, buf_lexfeed, &buf, sourcename, raiseerror);
}

void sq_enabledebuginfo(HSQUIRRELVM v, SQBool enable) {
    _ss(v)->_debuginfo = enable != 0;
}
void sq_notifyallexceptions(HSQUIRRELVM v, SQBool enable) {
    _ss(v)->_notifyallexceptions = enable != 0;
}
void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f) {
    _ss(v)->_compilererrorhandler = f;
}

// ---- stack ------------------------------------------------------------------------------

void sq_push(HSQUIRRELVM v, SQInteger idx) {
    // The value is copied before the push, because ApiPush may grow the stack before it writes the
    // new slot.
    SQObjectPtr o = stack_get(v, idx);
    ApiPush(v, o);
}
// What the host pops or removes may be registers of a call that suspended the VM: a host that
// gives the call up sets its stack back as after any call. A local a closure captured there keeps
// the value it had, in storage of its own, as if the call had returned; the slot is then free for
// whatever the host calls next.
void sq_pop(HSQUIRRELVM v, SQInteger nelemstopop) {
    // Outers are closed while the slots still hold the values they have to keep, so this must come
    // before Pop. The address is the lowest slot to go: with _top 14 and three values to pop,
    // closing starts at slot 11.
    v->CloseOuters(&v->_stack[v->_top - nelemstopop]);
    v->Pop(nelemstopop);
}
void sq_poptop(HSQUIRRELVM v) {
    sq_pop(v, 1);
}
void sq_remove(HSQUIRRELVM v, SQInteger idx) {
    // Removing a value moves those above it down by one, so captured variables are closed from idx
    // upwards and not just for the slot that goes. An outer left open would afterwards point at
    // its neighbour's value.
    v->CloseOuters(&stack_get(v, idx));
    v->Remove(idx);
}
SQInteger sq_gettop(HSQUIRRELVM v) {
    return v->_top - v->_stackbase;
}

// newtop counts from the base of the running frame. Surplus values are popped and missing ones
// filled with null: going from 2 to 5 pushes three. The loop counts in its own variable rather
// than asking the VM for its top, so it ends even if pushes are dropped at the stack limit.
void sq_settop(HSQUIRRELVM v, SQInteger newtop) {
    SQInteger top = sq_gettop(v);
    if (top > newtop)
        sq_pop(v, top - newtop);
    else
        while (top++ < newtop)
            sq_pushnull(v);
}

// nsize is the room wanted above the current top, not a total size. The metamethod check applies
// only when the stack would have to grow, so a request that already fits succeeds there too.
SQRESULT sq_reservestack(HSQUIRRELVM v, SQInteger nsize) {
    if (v->_top + nsize > (SQInteger)v->_stack.size()) {
        if (v->_nmetamethodscall)
            return ThrowError(v, "cannot resize stack while in  a metamethod");
        SQ_TRY
        if (!v->EnsureStack(v->_top + nsize)) return ThrowError(v, "stack overflow");
        SQ_CATCH
    }
    return SQ_OK;
}

// Compares the value below the top with the top one and leaves both in place. If the comparison
// raises an error it is caught here and the result stays 0, so 0 means either equal or not
// comparable.
SQInteger sq_cmp(HSQUIRRELVM v) {
    SQInteger res = 0;
    try {
        SQObjectPtr a = stack_get(v, -2), b = stack_get(v, -1);
        v->ObjCmp(a, b, res);
    } catch (const SQRaise&) {
    }
    return res;
}

void sq_move(HSQUIRRELVM dest, HSQUIRRELVM src, SQInteger idx) {
    SQObjectPtr o = stack_get(src, idx);
    ApiPush(dest, o);
}

// ---- object creation --------------------------------------------------------------------

SQUserPointer sq_newuserdata(HSQUIRRELVM v, SQUnsignedInteger size) {
    // The returned pointer is to the memory inside the userdata object. After this call only the
    // pushed value keeps that object alive, so the host must not use the pointer once the last
    // reference has gone.
    SQUserData* ud = SQUserData::Create(_ss(v), (SQInteger)size);
    ApiPush(v, SQObjectPtr(ud));
    return ud->Data();
}

void sq_newtable(HSQUIRRELVM v) {
    ApiPush(v, SQObjectPtr(SQTable::Create(_ss(v), 0)));
}
void sq_newtableex(HSQUIRRELVM v, SQInteger initialcapacity) {
    ApiPush(v, SQObjectPtr(SQTable::Create(_ss(v), initialcapacity)));
}
void sq_newarray(HSQUIRRELVM v, SQInteger size) {
    ApiPush(v, SQObjectPtr(SQArray::Create(_ss(v), size < 0 ? 0 : size)));
}

// Takes the nfreevars top values as the closure's free variables. With a, b and c pushed in that
// order, the loop stores c, b, a and the reverse restores a, b, c, so free variable 0 is the one
// pushed first. The local keep holds the new closure until it is pushed.
void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQUnsignedInteger nfreevars) {
    SQNativeClosure* nc = SQNativeClosure::Create(_ss(v), func, (SQInteger)nfreevars);
    SQObjectPtr keep(nc);
    for (SQUnsignedInteger i = 0; i < nfreevars; i++)
        nc->_outervalues[i] = v->Top(), v->Pop();
    // the values were popped from the top: restore their order
    std::reverse(nc->_outervalues.begin(), nc->_outervalues.end());
    ApiPush(v, keep);
}

// Turns a mask string into one bit set per parameter. Letters joined by '|' share an entry: "x|t n
// ." gives three, namely instance or table, then integer or float, then anything. A space may
// follow a '|' but not precede it, because "x |t" ends the entry at the space and then meets '|'
// as an unknown letter. On false, res may already hold the entries read so far.
bool sq_compiletypemask(std::vector<SQInteger>& res, const SQChar* typemask) {
    SQInteger i = 0;
    SQInteger mask = 0;
    while (typemask[i] != 0) {
        switch (typemask[i]) {
        case 'o':
            mask |= _RT_NULL;
            break;
        case 'i':
            mask |= _RT_INTEGER;
            break;
        case 'f':
            mask |= _RT_FLOAT;
            break;
        case 'n':
            mask |= (_RT_FLOAT | _RT_INTEGER);
            break;
        case 's':
            mask |= _RT_STRING;
            break;
        case 't':
            mask |= _RT_TABLE;
            break;
        case 'a':
            mask |= _RT_ARRAY;
            break;
        case 'u':
            mask |= _RT_USERDATA;
            break;
        case 'c':
            mask |= (_RT_CLOSURE | _RT_NATIVECLOSURE);
            break;
        case 'b':
            mask |= _RT_BOOL;
            break;
        case 'g':
            mask |= _RT_GENERATOR;
            break;
        case 'p':
            mask |= _RT_USERPOINTER;
            break;
        case 'v':
            mask |= _RT_THREAD;
            break;
        case 'x':
            mask |= _RT_INSTANCE;
            break;
        case 'y':
            mask |= _RT_CLASS;
            break;
        case 'r':
            mask |= _RT_WEAKREF;
            break;
        // Sets all bits, so any type matches, and ends the entry at once without looking for a
        // '|'. Hence "x|." is accepted as anything, while ".|x" is rejected at its '|'.
        case '.':
            mask = -1;
            res.push_back(mask);
            i++;
            mask = 0;
            continue;
        case ' ':
            i++;
            continue;
        default:
            return false;
        }
        i++;
        if (typemask[i] == '|') {
            i++;
            // A '|' as the last character promises an alternative that never comes, so the mask is
            // rejected.
            if (typemask[i] == 0) return false;
            continue;
        }
        res.push_back(mask);
        mask = 0;
    }
    return true;
}

SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar* typemask) {
    SQObject o = stack_get(v, -1);
    if (!sq_isnativeclosure(o)) return ThrowError(v, "native closure expected");
    SQNativeClosure* nc = _nativeclosure(o);
    nc->_nparamscheck = nparamscheck;
    if (typemask) {
        // The mask is parsed into a local vector, so that a malformed one leaves the type checks
        // the closure already had untouched.
        std::vector<SQInteger> res;
        if (!sq_compiletypemask(res, typemask)) return ThrowError(v, "invalid typemask");
        nc->_typecheck = res;
    } else {
        nc->_typecheck.clear();
    }
    // The number of entries in the mask becomes the number of parameters: a mask of "x n" asks for
    // 2.
    if (nparamscheck == SQ_MATCHTYPEMASKSTRING)
        nc->_nparamscheck = (SQInteger)nc->_typecheck.size();
    return SQ_OK;
}

// Binds a copy, so the closure at idx keeps its own environment. The environment is held through a
// weak reference, so the bound closure does not keep it alive. On success the environment on top
// of the stack is replaced by the copy; on a type error the stack is unchanged.
SQRESULT sq_bindenv(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = stack_get(v, idx);
    SQObjectPtr env = stack_get(v, -1);
    if (!sq_isnativeclosure(o) && !sq_isclosure(o))
        return ThrowError(v, "the target is not a closure");
    if (!sq_istable(env) && !sq_isclass(env) && !sq_isinstance(env))
        return ThrowError(v, "invalid environment");
    SQWeakRef* w = _refcounted(env)->GetWeakRef(_ss(v), type(env));
    SQObjectPtr ret;
    if (sq_isclosure(o)) {
        SQClosure* c = _closure(o)->Clone();
        ret = SQObjectPtr(c);
        c->SetEnv(w);
    } else {
        SQNativeClosure* c = _nativeclosure(o)->Clone();
        ret = SQObjectPtr(c);
        c->SetEnv(w);
    }
    v->Pop();
    ApiPush(v, ret);
    return SQ_OK;
}

void sq_pushstring(HSQUIRRELVM v, const SQChar* s, SQInteger len) {
    if (s)
        ApiPush(v, SQObjectPtr(_ss(v)->Str(s, len)));
    else
        ApiPush(v, SQObjectPtr());
}
void sq_pushfloat(HSQUIRRELVM v, SQFloat f) {
    ApiPush(v, SQObjectPtr(f));
}
void sq_pushinteger(HSQUIRRELVM v, SQInteger n) {
    ApiPush(v, SQObjectPtr(n));
}
// The comparison yields a C++ bool, which makes the pushed object a script bool. Passing b itself,
// which is of an integer type, would push a number.
void sq_pushbool(HSQUIRRELVM v, SQBool b) {
    ApiPush(v, SQObjectPtr(b != 0));
}
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p) {
    ApiPush(v, SQObjectPtr(p));
}
void sq_pushnull(HSQUIRRELVM v) {
    ApiPush(v, SQObjectPtr());
}

SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx) {
    return type(stack_get(v, idx));
}

// Finding the type name can run a _typeof metamethod, that is, script code, which is why this
// query is guarded while sq_gettype is not.
SQRESULT sq_typeof(HSQUIRRELVM v, SQInteger idx) {
    SQ_TRY
    SQObjectPtr o = stack_get(v, idx), res;
    v->TypeOf(o, res);
    ApiPush(v, res);
    return SQ_OK;
    SQ_CATCH
}

// The unit depends on the type: characters for a string, used entries for a table, elements for an
// array, and the recorded memory size for userdata, instances and classes. Any other type gives
// SQ_ERROR in place of a size, with the last error set.
SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr& o = stack_get(v, idx);
    switch (type(o)) {
    case OT_STRING:
        return _string(o)->_len;
    case OT_TABLE:
        return _table(o)->CountUsed();
    case OT_ARRAY:
        return _array(o)->Size();
    case OT_USERDATA:
        return _userdata(o)->_size;
    case OT_INSTANCE:
        return _instance(o)->_memsize;
    case OT_CLASS:
        return _class(o)->_udsize;
    default:
        return InvalidType(v, type(o));
    }
}

SQHash sq_gethash(HSQUIRRELVM v, SQInteger idx) {
    return sq_hashobj(stack_get(v, idx));
}

SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx) {
    GET_OBJ(v, idx, OT_CLASS, o);
    if (_class(o)->_base)
        ApiPush(v, SQObjectPtr(_class(o)->_base));
    else
        ApiPush(v, SQObjectPtr());
    return SQ_OK;
}

// Expects the class on top and the object below it, and pops neither. Operands of the wrong type
// simply give SQFalse, with no error recorded.
SQBool sq_instanceof(HSQUIRRELVM v) {
    SQObjectPtr& inst = stack_get(v, -2);
    SQObjectPtr& cl = stack_get(v, -1);
    if (type(inst) != OT_INSTANCE || type(cl) != OT_CLASS) return SQFalse;
    return _instance(inst)->InstanceOf(_class(cl)) ? SQTrue : SQFalse;
}

SQRESULT sq_tostring(HSQUIRRELVM v, SQInteger idx) {
    SQ_TRY
    SQObjectPtr o = stack_get(v, idx), res;
    if (!v->ToString(o, res)) return SQ_ERROR;
    ApiPush(v, res);
    return SQ_OK;
    SQ_CATCH
}

// Applies the script's own notion of truth to a value of any type and cannot fail, unlike
// sq_getbool, which accepts nothing but a real bool.
void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool* b) {
    *b = sq_isfalse(stack_get(v, idx)) ? SQFalse : SQTrue;
}

// The pointer handed out is to the characters inside the string object, not to a copy, so it is
// good only while something keeps that string alive.
SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar** c) {
    SQObjectPtr& o = stack_get(v, idx);
    if (type(o) != OT_STRING) return InvalidType(v, type(o));
    *c = _stringval(o);
    return SQ_OK;
}

// Accepts integers and floats and converts the latter. As in sq_getfloat and sq_getbool, a wrong
// type returns SQ_ERROR without touching the last error, so the message found there may belong to
// an earlier failure.
SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger* i) {
    SQObjectPtr& o = stack_get(v, idx);
    if (sq_isnumeric(o)) {
        *i = tointeger(o);
        return SQ_OK;
    }
    return SQ_ERROR;
}

SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat* f) {
    SQObjectPtr& o = stack_get(v, idx);
    if (sq_isnumeric(o)) {
        *f = tofloat(o);
        return SQ_OK;
    }
    return SQ_ERROR;
}

SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool* b) {
    SQObjectPtr& o = stack_get(v, idx);
    if (sq_isbool(o)) {
        *b = _integer(o) ? SQTrue : SQFalse;
        return SQ_OK;
    }
    return SQ_ERROR;
}

SQRESULT sq_getthread(HSQUIRRELVM v, SQInteger idx, HSQUIRRELVM* thread) {
    GET_OBJ(v, idx, OT_THREAD, o);
    *thread = _thread(o);
    return SQ_OK;
}

SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p) {
    GET_OBJ(v, idx, OT_USERPOINTER, o);
    *p = _userpointer(o);
    return SQ_OK;
}

SQRESULT sq_getuserdata(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer* typetag) {
    GET_OBJ(v, idx, OT_USERDATA, o);
    *p = _userdata(o)->Data();
    if (typetag) *typetag = _userdata(o)->_typetag;
    return SQ_OK;
}

// Instances are refused because they have no tag of their own: sq_getobjtypetag reads theirs from
// their class.
SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag) {
    SQObjectPtr& o = stack_get(v, idx);
    switch (type(o)) {
    case OT_USERDATA:
        _userdata(o)->_typetag = typetag;
        break;
    case OT_CLASS:
        _class(o)->_typetag = typetag;
        break;
    default:
        return ThrowError(v, "invalid object type");
    }
    return SQ_OK;
}

// Needs no VM and so has nowhere to record an error. sq_gettypetag wraps it to add the message.
SQRESULT sq_getobjtypetag(const HSQOBJECT* o, SQUserPointer* typetag) {
    switch (type(*o)) {
    case OT_INSTANCE:
        *typetag = _instance(*o)->_class->_typetag;
        break;
    case OT_USERDATA:
        *typetag = _userdata(*o)->_typetag;
        break;
    case OT_CLASS:
        *typetag = _class(*o)->_typetag;
        break;
    default:
        return SQ_ERROR;
    }
    return SQ_OK;
}

SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer* typetag) {
    SQObjectPtr& o = stack_get(v, idx);
    if (SQ_FAILED(sq_getobjtypetag(&o, typetag))) return ThrowError(v, "invalid object type");
    return SQ_OK;
}

void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook) {
    SQObjectPtr& o = stack_get(v, idx);
    switch (type(o)) {
    case OT_USERDATA:
        _userdata(o)->_hook = hook;
        break;
    case OT_INSTANCE:
        _instance(o)->_hook = hook;
        break;
    case OT_CLASS:
        _class(o)->_hook = hook;
        break;
    default:
        break;
    }
}

SQChar* sq_getscratchpad(HSQUIRRELVM v, SQInteger minsize) {
    return _ss(v)->GetScratchPad(minsize);
}

// Level 0 is the running function and higher levels are its callers: with three frames, level 0 is
// entry 2 of the call stack and level 2 is entry 0. Native functions are refused. The strings in
// fi belong to the function prototype and are not copied.
SQRESULT sq_getfunctioninfo(HSQUIRRELVM v, SQInteger level, SQFunctionInfo* fi) {
    SQInteger cssize = (SQInteger)v->_callsstack.size();
    if (level < 0 || cssize <= level) return ThrowError(v, "the level doesn't exist");
    SQCallInfo& ci = v->_callsstack[cssize - level - 1];
    if (type(ci._closure) != OT_CLOSURE) return ThrowError(v, "the object is not a closure");
    SQFunctionProto* fp = _closure(ci._closure)->Proto();
    fi->funcid = fp;
    fi->name = type(fp->_name) == OT_STRING ? _stringval(fp->_name) : "unknown";
    fi->source = type(fp->_sourcename) == OT_STRING ? _stringval(fp->_sourcename) : "unknown";
    return SQ_OK;
}

// For a native closure the first number is the parameter check set by sq_setparamscheck, as such a
// function has no declared parameter list to count.
SQRESULT sq_getclosureinfo(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger* nparams,
                           SQUnsignedInteger* nfreevars) {
    SQObjectPtr& o = stack_get(v, idx);
    if (type(o) == OT_CLOSURE) {
        SQFunctionProto* fp = _closure(o)->Proto();
        *nparams = (SQUnsignedInteger)fp->_parameters.size();
        *nfreevars = (SQUnsignedInteger)fp->_outervalues.size();
        return SQ_OK;
    }
    if (type(o) == OT_NATIVECLOSURE) {
        *nparams = (SQUnsignedInteger)_nativeclosure(o)->_nparamscheck;
        *nfreevars = (SQUnsignedInteger)_nativeclosure(o)->_outervalues.size();
        return SQ_OK;
    }
    return ThrowError(v, "the object is not a closure");
}

SQRESULT sq_getclosurename(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr& o = stack_get(v, idx);
    if (sq_isnativeclosure(o)) {
        ApiPush(v, _nativeclosure(o)->_name);
    } else if (sq_isclosure(o)) {
        ApiPush(v, _closure(o)->Proto()->_name);
    } else {
        return ThrowError(v, "the target is not a closure");
    }
    return SQ_OK;
}

SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar* name) {
    SQObjectPtr& o = stack_get(v, idx);
    if (sq_isnativeclosure(o)) {
        _nativeclosure(o)->_name = SQObjectPtr(_ss(v)->Str(name));
        return SQ_OK;
    }
    return ThrowError(v, "the object is not a nativeclosure");
}

SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p) {
    SQObjectPtr& o = stack_get(v, idx);
    if (type(o) != OT_INSTANCE) return ThrowError(v, "the object is not a class instance");
    SQInstance* inst = _instance(o);
    // Memory that the instance owns is freed before its pointer is replaced. Clearing the flag
    // marks the new pointer as the host's, so that it is not freed as if the instance had
    // allocated it.
    if (inst->_ownsmemory) {
        ::operator delete(inst->_userpointer);
        inst->_ownsmemory = false;
    }
    inst->_userpointer = p;
    return SQ_OK;
}

// With a tag given, the class and then each of its bases is tried, so an instance of a derived
// class is accepted for the tag of its base. A null tag skips the check. The pointer is written
// before the check, so the caller must look at the result and not just at p.
SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer typetag) {
    SQObjectPtr& o = stack_get(v, idx);
    if (type(o) != OT_INSTANCE) return ThrowError(v, "the object is not a class instance");
    (*p) = _instance(o)->_userpointer;
    if (typetag != nullptr) {
        for (SQClass* cl = _instance(o)->_class; cl; cl = cl->_base)
            if (cl->_typetag == typetag) return SQ_OK;
        return ThrowError(v, "invalid type tag");
    }
    return SQ_OK;
}

SQRESULT sq_setclassudsize(HSQUIRRELVM v, SQInteger idx, SQInteger udsize) {
    GET_OBJ(v, idx, OT_CLASS, o);
    // A locked class may already have instances laid out with the old size, so the size must be
    // set before the first one is created.
    if (_class(o)->_locked) return ThrowError(v, "the class is locked");
    _class(o)->_udsize = udsize;
    return SQ_OK;
}

// The base class is held in a local and popped only after the new class exists. An invalid base or
// a failed creation therefore leaves the stack as it was.
SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase) {
    SQClass* baseclass = nullptr;
    SQObjectPtr base;
    if (hasbase) {
        base = stack_get(v, -1);
        if (type(base) != OT_CLASS) return ThrowError(v, "invalid base type");
        baseclass = _class(base);
    }
    SQObjectPtr newclass;
    SQ_TRY
    newclass = SQObjectPtr(SQClass::Create(_ss(v), baseclass));
    SQ_CATCH
    if (baseclass) v->Pop();
    ApiPush(v, newclass);
    return SQ_OK;
}

// Pushes a bare instance: no constructor is called from here, so a host that needs one has to call
// it itself.
SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx) {
    GET_OBJ(v, idx, OT_CLASS, o);
    SQClass* c = _class(o);
    SQObjectPtr inst;
    SQ_TRY
    inst = SQObjectPtr(c->CreateInstance());
    SQ_CATCH
    ApiPush(v, inst);
    return SQ_OK;
}

// Expects the key at -2 and the new attributes at -1. A null key selects the attributes of the
// class itself. GetAttributes both proves that the member exists and fetches the old value, which
// replaces key and value on the stack. An unknown key leaves both where they were.
SQRESULT sq_setattributes(HSQUIRRELVM v, SQInteger idx) {
    GET_OBJ(v, idx, OT_CLASS, o);
    SQObjectPtr key = stack_get(v, -2), val = stack_get(v, -1), attrs;
    if (type(key) == OT_NULL) {
        attrs = _class(o)->_attributes;
        _class(o)->_attributes = val;
        v->Pop(2);
        ApiPush(v, attrs);
        return SQ_OK;
    }
    if (_class(o)->GetAttributes(key, attrs)) {
        _class(o)->SetAttributes(key, val);
        v->Pop(2);
        ApiPush(v, attrs);
        return SQ_OK;
    }
    return ThrowError(v, "wrong index");
}

SQRESULT sq_getattributes(HSQUIRRELVM v, SQInteger idx) {
    GET_OBJ(v, idx, OT_CLASS, o);
    SQObjectPtr key = stack_get(v, -1), attrs;
    if (type(key) == OT_NULL) {
        attrs = _class(o)->_attributes;
        v->Pop();
        ApiPush(v, attrs);
        return SQ_OK;
    }
    if (_class(o)->GetAttributes(key, attrs)) {
        v->Pop();
        ApiPush(v, attrs);
        return SQ_OK;
    }
    return ThrowError(v, "wrong index");
}

SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx) {
    GET_OBJ(v, idx, OT_INSTANCE, o);
    ApiPush(v, SQObjectPtr(_instance(o)->_class));
    return SQ_OK;
}

// Values without a reference count, such as integers, cannot be weakly referenced and are pushed
// as they are.
void sq_weakref(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = stack_get(v, idx);
    if (ISREFCOUNTED(type(o))) {
        ApiPush(v, SQObjectPtr(_refcounted(o)->GetWeakRef(_ss(v), type(o))));
        return;
    }
    ApiPush(v, o);
}

SQRESULT sq_getdefaultdelegate(HSQUIRRELVM v, SQObjectType t) {
    // the VM looks a bool's members up in the numbers' delegate, but 3.0's API names none for it
    const SQObjectPtr* del = t == OT_BOOL ? nullptr : _ss(v)->DefaultDelegate(t);
    if (!del) return ThrowError(v, "the type doesn't have a default delegate");
    ApiPush(v, *del);
    return SQ_OK;
}

// Turns a member name into an index, so that later accesses through the handle need no lookup by
// name. The _static flag is set for whatever is not a field, methods included, and tells
// HandleSlot which array the index belongs to. The key is popped only if it was found.
SQRESULT sq_getmemberhandle(HSQUIRRELVM v, SQInteger idx, HSQMEMBERHANDLE* handle) {
    GET_OBJ(v, idx, OT_CLASS, o);
    SQObjectPtr key = stack_get(v, -1), val;
    if (_class(o)->_members->Get(key, val)) {
        handle->_static = sq_isfield(val) ? SQFalse : SQTrue;
        handle->_index = sq_member_idx(val);
        v->Pop();
        return SQ_OK;
    }
    return ThrowError(v, "wrong index");
}

// Finds the storage behind a handle. A static handle leads to the methods of the class, shared by
// all its instances, and any other to the instance's own values or, on a class, to the default
// values. The index is checked because nothing ties a handle to the class it was made for. The
// pointer is into one of these arrays, so it must be used before the array can change. Null means
// that the last error is set.
static SQObjectPtr* HandleSlot(HSQUIRRELVM v, SQObjectPtr& self, const HSQMEMBERHANDLE* handle) {
    switch (type(self)) {
    case OT_INSTANCE: {
        SQInstance* i = _instance(self);
        if (handle->_static) {
            if (handle->_index >= 0 && (size_t)handle->_index < i->_class->_methods.size())
                return &i->_class->_methods[handle->_index].val;
        } else if (handle->_index >= 0 && (size_t)handle->_index < i->_values.size()) {
            return &i->_values[handle->_index];
        }
    } break;
    case OT_CLASS: {
        SQClass* c = _class(self);
        if (handle->_static) {
            if (handle->_index >= 0 && (size_t)handle->_index < c->_methods.size())
                return &c->_methods[handle->_index].val;
        } else if (handle->_index >= 0 && (size_t)handle->_index < c->_defaultvalues.size()) {
            return &c->_defaultvalues[handle->_index].val;
        }
    } break;
    default:
        v->SetError("wrong type(expected class or instance)");
        return nullptr;
    }
    v->SetError("wrong index");
    return nullptr;
}

SQRESULT sq_getbyhandle(HSQUIRRELVM v, SQInteger idx, const HSQMEMBERHANDLE* handle) {
    SQObjectPtr self = stack_get(v, idx);
    SQObjectPtr* slot = HandleSlot(v, self, handle);
    if (!slot) return SQ_ERROR;
    // A member that holds a weak reference is read as the object it refers to, not as the
    // reference.
    SQObjectPtr val = _realval(*slot);
    ApiPush(v, val);
    return SQ_OK;
}

// Writes straight into the slot, with no metamethod involved. Through a static handle this changes
// the class, and so what all its instances see. The value is popped only on success.
SQRESULT sq_setbyhandle(HSQUIRRELVM v, SQInteger idx, const HSQMEMBERHANDLE* handle) {
    SQObjectPtr self = stack_get(v, idx);
    SQObjectPtr newval = stack_get(v, -1);
    SQObjectPtr* slot = HandleSlot(v, self, handle);
    if (!slot) return SQ_ERROR;
    *slot = newval;
    v->Pop();
    return SQ_OK;
}

// ---- object manipulation ----------------------------------------------------------------

void sq_pushroottable(HSQUIRRELVM v) {
    ApiPush(v, v->_roottable);
}
void sq_pushregistrytable(HSQUIRRELVM v) {
    ApiPush(v, _ss(v)->_registry);
}
void sq_pushconsttable(HSQUIRRELVM v) {
    ApiPush(v, _ss(v)->_consts);
}

// The root table belongs to this VM alone and may be set to null, whereas the constant table set
// below is shared by all threads of the group and must be a table.
SQRESULT sq_setroottable(HSQUIRRELVM v) {
    SQObject o = stack_get(v, -1);
    if (sq_istable(o) || sq_isnull(o)) {
        v->_roottable = o;
        v->Pop();
        return SQ_OK;
    }
    return ThrowError(v, "ivalid type");
}

SQRESULT sq_setconsttable(HSQUIRRELVM v) {
    SQObject o = stack_get(v, -1);
    if (sq_istable(o)) {
        _ss(v)->_consts = o;
        v->Pop();
        return SQ_OK;
    }
    return ThrowError(v, "ivalid type, expected table");
}

SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) {
    if (sq_gettop(v) < 3) return ThrowError(v, "not enough params in the stack");
    // idx is resolved before key and value are popped. A table at -3 would be at -1 after the pop,
    // so reading it later would find another slot. A wrong type of target leaves key and value on
    // the stack, while a failure inside NewSlot comes after they are gone.
    SQObjectPtr self = stack_get(v, idx);
    if (type(self) != OT_TABLE && type(self) != OT_CLASS) return InvalidType(v, type(self));
    SQObjectPtr key = stack_get(v, -2), val = stack_get(v, -1);
    v->Pop(2);
    SQ_TRY
    v->NewSlot(self, key, val, bstatic != 0);
    SQ_CATCH
    return SQ_OK;
}

SQRESULT sq_deleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
    SQObjectPtr self = stack_get(v, idx);
    if (type(self) != OT_TABLE) return InvalidType(v, type(self));
    SQObjectPtr key = stack_get(v, -1), res;
    v->Pop();
    SQ_TRY
    v->DeleteSlot(self, key, res);
    SQ_CATCH
    if (pushval) ApiPush(v, res);
    return SQ_OK;
}

// Goes through the VM's full assignment, delegates and metamethods included, unlike sq_rawset. Key
// and value are consumed whether or not it succeeds. A false result is turned into an index error,
// whose unwinding ends in SQ_CATCH.
SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = stack_get(v, idx);
    SQObjectPtr key = stack_get(v, -2), val = stack_get(v, -1);
    v->Pop(2);
    SQ_TRY
    if (!v->Set(self, key, val, -1)) v->Raise_IdxError(key);
    SQ_CATCH
    return SQ_OK;
}

// The key is popped in any case, and the result takes its place only on success. After a failed
// call the stack is therefore one value shorter than before it.
SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = stack_get(v, idx);
    SQObjectPtr key = stack_get(v, -1), res;
    v->Pop();
    SQ_TRY
    if (!v->Get(self, key, res, false, -1)) v->Raise_IdxError(key);
    SQ_CATCH
    ApiPush(v, res);
    return SQ_OK;
}

// Asks the container directly, without metamethods or the delegate of a table. The key is consumed
// even when the lookup fails or the type of the target is wrong, so a caller must not pop it
// again.
SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = stack_get(v, idx);
    SQObjectPtr key = stack_get(v, -1), res;
    v->Pop();
    bool found = false;
    switch (type(self)) {
    case OT_TABLE:
        found = _table(self)->Get(key, res);
        break;
    case OT_CLASS:
        found = _class(self)->Get(key, res);
        break;
    case OT_INSTANCE:
        found = _instance(self)->Get(key, res);
        break;
    case OT_ARRAY:
        if (!sq_isnumeric(key)) return ThrowError(v, "invalid index type for an array");
        found = _array(self)->Get(tointeger(key), res);
        break;
    default:
        return ThrowError(v, "rawget works only on array/table/instance and class");
    }
    if (!found) return ThrowError(v, "the index doesn't exist");
    ApiPush(v, res);
    return SQ_OK;
}

SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = stack_get(v, idx);
    SQObjectPtr key = stack_get(v, -2), val = stack_get(v, -1);
    v->Pop(2);
    if (type(key) == OT_NULL) return ThrowError(v, "null key");
    switch (type(self)) {
    case OT_TABLE:
        _table(self)->NewSlot(key, val);
        return SQ_OK;
    case OT_CLASS:
        // a field added to a class that has instances is dropped without an error, as in 3.0
        _class(self)->NewSlot(_ss(v), key, val, false);
        return SQ_OK;
    case OT_INSTANCE:
        if (_instance(self)->Set(key, val)) return SQ_OK;
        break;
    case OT_ARRAY:
        if (sq_isnumeric(key) && _array(self)->Set(tointeger(key), val)) return SQ_OK;
        break;
    default:
        return ThrowError(v, "rawset works only on array/table/class and instance");
    }
    // Reached when an instance or an array did not accept the key. Raise_IdxError unwinds, so
    // SQ_CATCH supplies the return value for this path.
    SQ_TRY
    v->Raise_IdxError(key);
    SQ_CATCH
}

// A key that is not in the table is no error: t stays null, which is what gets pushed if pushval
// is set.
SQRESULT sq_rawdeleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
    SQObjectPtr self = stack_get(v, idx);
    if (type(self) != OT_TABLE) return InvalidType(v, type(self));
    SQObjectPtr key = stack_get(v, -1), t;
    v->Pop();
    _table(self)->Get(key, t);
    _table(self)->Remove(key);
    if (pushval) ApiPush(v, t);
    return SQ_OK;
}

// Expects key, value and attributes at -3, -2 and -1. A wrong target or a null key leaves all
// three on the stack, whereas an error raised by NewSlotA comes after they have been popped.
static SQRESULT NewMember(HSQUIRRELVM v, SQInteger idx, SQBool bstatic, bool raw) {
    SQObjectPtr self = stack_get(v, idx);
    if (type(self) != OT_CLASS) return ThrowError(v, "new member only works with classes");
    SQObjectPtr key = stack_get(v, -3), val = stack_get(v, -2), attrs = stack_get(v, -1);
    if (type(key) == OT_NULL) return ThrowError(v, "null key");
    v->Pop(3);
    SQ_TRY
    v->NewSlotA(self, key, val, attrs, bstatic != 0, raw);
    SQ_CATCH
    return SQ_OK;
}

SQRESULT sq_newmember(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) {
    return NewMember(v, idx, bstatic, false);
}
SQRESULT sq_rawnewmember(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) {
    return NewMember(v, idx, bstatic, true);
}

// The value is popped only once it is in the array, so running out of memory leaves it on the
// stack.
SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx) {
    GET_OBJ(v, idx, OT_ARRAY, arr);
    SQObjectPtr val = v->Top();
    SQ_TRY
    _array(arr)->_values.push_back(val);
    SQ_CATCH
    v->Pop();
    return SQ_OK;
}

SQRESULT sq_arraypop(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
    GET_OBJ(v, idx, OT_ARRAY, arr);
    SQArray* a = _array(arr);
    if (a->_values.empty()) return ThrowError(v, "empty array");
    // Copied out first, because pop_back destroys the element and with it the reference the array
    // held.
    SQObjectPtr val = a->_values.back();
    a->_values.pop_back();
    if (pushval) ApiPush(v, val);
    return SQ_OK;
}

SQRESULT sq_arrayresize(HSQUIRRELVM v, SQInteger idx, SQInteger newsize) {
    GET_OBJ(v, idx, OT_ARRAY, arr);
    if (newsize < 0) return ThrowError(v, "negative size");
    SQ_TRY
    _array(arr)->Resize(newsize);
    SQ_CATCH
    return SQ_OK;
}

SQRESULT sq_arrayreverse(HSQUIRRELVM v, SQInteger idx) {
    GET_OBJ(v, idx, OT_ARRAY, arr);
    std::reverse(_array(arr)->_values.begin(), _array(arr)->_values.end());
    return SQ_OK;
}

SQRESULT sq_arrayremove(HSQUIRRELVM v, SQInteger idx, SQInteger itemidx) {
    GET_OBJ(v, idx, OT_ARRAY, arr);
    SQArray* a = _array(arr);
    if (itemidx < 0 || itemidx >= a->Size()) return ThrowError(v, "index out of range");
    a->_values.erase(a->_values.begin() + itemidx);
    return SQ_OK;
}

SQRESULT sq_arrayinsert(HSQUIRRELVM v, SQInteger idx, SQInteger destpos) {
    GET_OBJ(v, idx, OT_ARRAY, arr);
    SQArray* a = _array(arr);
    // The end is a valid position here, unlike in sq_arrayremove: with three elements, destpos 3
    // appends and 4 is refused.
    if (destpos < 0 || destpos > a->Size()) return ThrowError(v, "index out of range");
    SQObjectPtr val = v->Top();
    SQ_TRY
    a->_values.insert(a->_values.begin() + destpos, val);
    SQ_CATCH
    v->Pop();
    return SQ_OK;
}

// Expects a table on top, or null to take the delegate away. SetDelegate refuses a table that
// would close a loop of delegates, since a lookup along it would never end. The top value is
// popped only on success.
SQRESULT sq_setdelegate(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr self = stack_get(v, idx);
    SQObjectPtr mt = stack_get(v, -1);
    SQObjectType t = type(self);
    switch (t) {
    case OT_TABLE:
    case OT_USERDATA:
        if (type(mt) == OT_TABLE) {
            if (!_delegable(self)->SetDelegate(_table(mt))) return ThrowError(v, "delagate cycle");
            v->Pop();
        } else if (type(mt) == OT_NULL) {
            _delegable(self)->SetDelegate(nullptr);
            v->Pop();
        } else {
            return InvalidType(v, t);
        }
        break;
    default:
        return InvalidType(v, t);
    }
    return SQ_OK;
}

SQRESULT sq_getdelegate(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr& self = stack_get(v, idx);
    switch (type(self)) {
    case OT_TABLE:
    case OT_USERDATA:
        if (!_delegable(self)->_delegate)
            ApiPush(v, SQObjectPtr());
        else
            ApiPush(v, SQObjectPtr(_delegable(self)->_delegate));
        break;
    default:
        return ThrowError(v, "wrong type");
    }
    return SQ_OK;
}

SQRESULT sq_clone(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = stack_get(v, idx), res;
    SQ_TRY
    v->Clone(o, res);
    SQ_CATCH
    ApiPush(v, res);
    return SQ_OK;
}

// For a script closure the value is written through the outer's pointer, so every closure that
// captured the same variable sees the change. A native closure keeps its free variables itself, so
// only that one is affected. nval is unsigned, which leaves just the upper bound to check.
SQRESULT sq_setfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) {
    SQObjectPtr self = stack_get(v, idx);
    switch (type(self)) {
    case OT_CLOSURE: {
        SQClosure* c = _closure(self);
        if (nval < c->_outervalues.size()) {
            *_outer(c->_outervalues[nval])->_valptr = stack_get(v, -1);
        } else {
            return ThrowError(v, "invalid free var index");
        }
    } break;
    case OT_NATIVECLOSURE:
        if (nval < _nativeclosure(self)->_outervalues.size()) {
            _nativeclosure(self)->_outervalues[nval] = stack_get(v, -1);
        } else {
            return ThrowError(v, "invalid free var index");
        }
        break;
    default:
        return InvalidType(v, type(self));
    }
    v->Pop();
    return SQ_OK;
}

// One step of an iteration whose position is kept on top of the stack, null at the start. On
// success the position is updated in place and key and value are pushed above it, so the host pops
// two values before the next call.
SQRESULT sq_next(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr o = stack_get(v, idx), refpos = stack_get(v, -1);
    SQObjectPtr key, val;
    // FOREACH_OP sets jump to the exit position it is given when there are no more elements. 666
    // serves only as a marker for that, and the end is returned as SQ_ERROR without an error being
    // recorded.
    int jump = 0;
    SQ_TRY
    v->FOREACH_OP(o, key, val, refpos, 0, 666, jump);
    SQ_CATCH
    if (jump == 666) return SQ_ERROR;
    stack_get(v, -1) = refpos;
    ApiPush(v, key);
    ApiPush(v, val);
    return SQ_OK;
}

SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr& o = stack_get(v, idx);
    if (type(o) != OT_WEAKREF) return ThrowError(v, "the object must be a weakref");
    // If the object is gone, the weak reference holds null, and that is what is pushed.
    ApiPush(v, SQObjectPtr(_weakref(o)->_obj));
    return SQ_OK;
}

SQRESULT sq_clear(HSQUIRRELVM v, SQInteger idx) {
    SQObjectPtr& o = stack_get(v, idx);
    switch (type(o)) {
    case OT_TABLE:
        _table(o)->Clear();
        break;
    case OT_ARRAY:
        _array(o)->_values.clear();
        break;
    default:
        return ThrowError(v, "clear only works on table and array");
    }
    return SQ_OK;
}

// ---- calls ------------------------------------------------------------------------------

SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror) {
    SQObjectPtr res;
    // The function lies just below its arguments: with params 2 it is at -3. Only the arguments
    // are popped after the call, so the function stays on the stack, below any result, until the
    // host removes it.
    SQObjectPtr closure = v->GetUp(-(params + 1));
    bool ok = v->Call(closure, params, v->_top - params, res, raiseerror != 0);
    // a suspended call keeps its frames, arguments included, until it is woken up
    if (!v->_suspended) v->Pop(params);
    if (ok) {
        if (retval) ApiPush(v, res);
        return SQ_OK;
    }
    return SQ_ERROR;
}

// The generator stays on the stack and the value it yields is pushed above it. The error handler
// is called only if raiseerror is set, but the failure is returned in either case.
SQRESULT sq_resume(HSQUIRRELVM v, SQBool retval, SQBool raiseerror) {
    SQObjectPtr gen = v->GetUp(-1);
    if (type(gen) != OT_GENERATOR) return ThrowError(v, "only generators can be resumed");
    SQObjectPtr res;
    if (!_generator(gen)->Resume(v, res)) {
        if (raiseerror) v->CallErrorHandler(v->_lasterror);
        return SQ_ERROR;
    }
    if (retval) ApiPush(v, res);
    return SQ_OK;
}

// Stack base of the frame `level` steps below the running one.
static SQInteger FrameBase(HSQUIRRELVM v, SQInteger level) {
    // Each frame stores the base of the frame that called it, so the base of the frame at a given
    // level is found one entry higher up. With four frames, level 1 is entry 2 and its base is in
    // entry 3. Level 0 has no entry above it, and its base is the VM's current one.
    SQInteger cssize = (SQInteger)v->_callsstack.size();
    if (level == 0) return v->_stackbase;
    return v->_callsstack[cssize - level]._prevstkbase;
}

// Numbers the captured variables first and the locals after them: in a function with two captured
// variables, idx 2 is its first local. Null is returned for a level that is too deep and for a
// native function, which has no such names.
const SQChar* sq_getlocal(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger idx) {
    SQUnsignedInteger cstksize = (SQUnsignedInteger)v->_callsstack.size();
    if (cstksize > level) {
        SQCallInfo& ci = v->_callsstack[cstksize - level - 1];
        if (type(ci._closure) != OT_CLOSURE) return nullptr;
        SQClosure* c = _closure(ci._closure);
        SQFunctionProto* func = c->Proto();
        if (idx < func->_outervalues.size()) {
            ApiPush(v, *_outer(c->_outervalues[idx])->_valptr);
            return _stringval(func->_outervalues[idx]._name);
        }
        idx -= (SQUnsignedInteger)func->_outervalues.size();
        SQInteger stackbase = FrameBase(v, (SQInteger)level);
        // The instruction pointer already stands past the instruction being executed, so it is
        // moved back by one to ask which locals are visible there. At 0 it is left alone, since
        // the unsigned value would wrap around.
        SQUnsignedInteger nop = (SQUnsignedInteger)(ci._ip - func->_instructions.data());
        if (nop > 0) nop--;
        return func->GetLocal(v, (SQUnsignedInteger)stackbase, idx, nop);
    }
    return nullptr;
}

// Meant to be called from a native function, whose own frame is the last one. The entry below it
// is the caller: with three frames that is entry 1.
SQRESULT sq_getcallee(HSQUIRRELVM v) {
    if (v->_callsstack.size() > 1) {
        ApiPush(v, v->_callsstack[v->_callsstack.size() - 2]._closure);
        return SQ_OK;
    }
    return ThrowError(v, "no closure in the calls stack");
}

// Pushes the value of the variable and returns its name. Null means that nothing was pushed,
// either because nval is too high or because idx is not a closure, so the host pops a value only
// after another result.
const SQChar* sq_getfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) {
    SQObjectPtr self = stack_get(v, idx);
    switch (type(self)) {
    case OT_CLOSURE: {
        SQClosure* c = _closure(self);
        SQFunctionProto* fp = c->Proto();
        if (nval < fp->_outervalues.size()) {
            ApiPush(v, *_outer(c->_outervalues[nval])->_valptr);
            return _stringval(fp->_outervalues[nval]._name);
        }
    } break;
    case OT_NATIVECLOSURE: {
        SQNativeClosure* c = _nativeclosure(self);
        if (nval < c->_outervalues.size()) {
            ApiPush(v, c->_outervalues[nval]);
            return "";
        }
    } break;
    default:
        break;
    }
    return nullptr;
}

// Only records the error and does not unwind anything. A native function has to return this result
// to the VM for the error to take effect in the calling script.
SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar* err) {
    v->_lasterror = SQObjectPtr(_ss(v)->Str(err));
    v->_errorhandled = false;
    return SQ_ERROR;
}

SQRESULT sq_throwobject(HSQUIRRELVM v) {
    v->_lasterror = v->Top();
    v->_errorhandled = false;
    v->Pop();
    return SQ_ERROR;
}

void sq_reseterror(HSQUIRRELVM v) {
    v->_lasterror.Null();
}
void sq_getlasterror(HSQUIRRELVM v) {
    ApiPush(v, v->_lasterror);
}

// ---- raw objects ------------------------------------------------------------------------

SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, HSQOBJECT* po) {
    *po = stack_get(v, idx);
    return SQ_OK;
}

void sq_pushobject(HSQUIRRELVM v, HSQOBJECT obj) {
    ApiPush(v, SQObjectPtr(obj));
}

// An HSQOBJECT is a plain value that counts nothing by itself. A host that keeps one beyond the
// life of its stack slot adds a reference here and gives it back with sq_release.
void sq_addref(HSQUIRRELVM, HSQOBJECT* po) {
    if (ISREFCOUNTED(type(*po))) po->_unVal.pRefCounted->_uiRef++;
}

SQBool sq_release(HSQUIRRELVM, HSQOBJECT* po) {
    if (!ISREFCOUNTED(type(*po))) return SQTrue;
    // Read before the release, after which the object may no longer exist. The host's copy in po
    // is not cleared, so after the last release it must not be used until sq_resetobject or a new
    // value overwrites it.
    bool last = po->_unVal.pRefCounted->_uiRef <= 1;
    sq_objrelease(po->_type, po->_unVal);
    return last ? SQTrue : SQFalse;
}

SQUnsignedInteger sq_getrefcount(HSQUIRRELVM, HSQOBJECT* po) {
    if (!ISREFCOUNTED(type(*po))) return 0;
    return po->_unVal.pRefCounted->_uiRef;
}

// Overwrites the value without releasing it, so a reference that is still held has to be given up
// through sq_release first.
void sq_resetobject(HSQOBJECT* po) {
    po->_unVal.raw = nullptr;
    po->_type = OT_NULL;
}

const SQChar* sq_objtostring(const HSQOBJECT* o) {
    if (sq_type(*o) == OT_STRING) return _stringval(*o);
    return nullptr;
}

// Like its neighbours it works without a VM and answers a wrong type with a default instead of an
// error. Only a real bool counts here: an integer 1 gives SQFalse.
SQBool sq_objtobool(const HSQOBJECT* o) {
    if (sq_isbool(*o)) return _integer(*o) ? SQTrue : SQFalse;
    return SQFalse;
}

SQInteger sq_objtointeger(const HSQOBJECT* o) {
    if (sq_isnumeric(*o)) return tointeger(*o);
    return 0;
}

SQFloat sq_objtofloat(const HSQOBJECT* o) {
    if (sq_isnumeric(*o)) return tofloat(*o);
    return 0;
}

SQUserPointer sq_objtouserpointer(const HSQOBJECT* o) {
    if (sq_isuserpointer(*o)) return _userpointer(*o);
    return nullptr;
}

// ---- misc -------------------------------------------------------------------------------

// Empties the slots above the running frame's top, up to the highest top of a frame under it.
// They hold no live value: the registers of a calling frame past the arguments of its call are
// dead to it (a compiled callee overwrites them), yet keep the temporaries its last statements
// left there until something does. Emptied before the collector looks, they keep no cycle the
// script has dropped.
static void DropDeadSlots(HSQUIRRELVM v) {
    // _prevtop is the top that a caller had when it made its call. With _top at 20 and saved tops
    // of 12 and 35, slots 20 to 34 are emptied; if no saved top is above _top, nothing is.
    SQInteger end = v->_top;
    for (const SQCallInfo& frame : v->_callsstack)
        end = std::max(end, (SQInteger)frame._prevtop);
    for (SQInteger i = v->_top; i < end; i++)
        v->_stack[i].Null();
}

// The dead slots must be emptied before the collection, because the collector would take what they
// hold for reachable.
SQInteger sq_collectgarbage(HSQUIRRELVM v) {
    DropDeadSlots(v);
    return _ss(v)->CollectGarbage(v);
}

SQRESULT sq_resurrectunreachable(HSQUIRRELVM v) {
    DropDeadSlots(v);
    ApiPush(v, _ss(v)->ResurrectUnreachable());
    return SQ_OK;
}

void* sq_malloc(SQUnsignedInteger size) {
    return malloc(size);
}
// The old size is ignored here, as is the size in sq_free, because the C library keeps track of
// it. Memory from these functions must go back through sq_free, not through delete.
void* sq_realloc(void* p, SQUnsignedInteger, SQUnsignedInteger newsize) {
    return realloc(p, newsize);
}
void sq_free(void* p, SQUnsignedInteger) {
    free(p);
}

// Counts levels as sq_getfunctioninfo does, but also describes native functions, which have no
// source line and report -1. A level that does not exist gives SQ_ERROR without setting the last
// error, so a host can walk up the stack until it fails.
SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos* si) {
    SQInteger cssize = (SQInteger)v->_callsstack.size();
    if (level < 0 || cssize <= level) return SQ_ERROR;
    SQCallInfo& ci = v->_callsstack[cssize - level - 1];
    switch (type(ci._closure)) {
    case OT_CLOSURE: {
        SQFunctionProto* func = _closure(ci._closure)->Proto();
        si->funcname = type(func->_name) == OT_STRING ? _stringval(func->_name) : "unknown";
        si->source =
            type(func->_sourcename) == OT_STRING ? _stringval(func->_sourcename) : "unknown";
        si->line = func->GetLine(ci._ip);
    } break;
    case OT_NATIVECLOSURE: {
        SQNativeClosure* nc = _nativeclosure(ci._closure);
        si->source = "NATIVE";
        si->funcname = type(nc->_name) == OT_STRING ? _stringval(nc->_name) : "unknown";
        si->line = -1;
    } break;
    default:
        return SQ_ERROR;
    }
    return SQ_OK;
}

SQRESULT sq_getstackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos* si) {
    return sq_stackinfos(v, level, si);
}

// Does not suspend by itself: a native function has to return this value to the VM, which then
// stops. Suspended code is kept as VM frames, but C++ calls nested in between cannot be kept, so
// any other depth of native calls is refused.
SQRESULT sq_suspendvm(HSQUIRRELVM v) {
    if (v->_suspended) return ThrowError(v, "cannot suspend an already suspended vm");
    if (v->_nnativecalls != 2)
        return ThrowError(v, "cannot suspend through native calls/metamethods");
    return SQ_SUSPEND_FLAG;
}

SQRESULT sq_wakeupvm(HSQUIRRELVM v, SQBool wakeupret, SQBool retval, SQBool raiseerror,
                     SQBool throwerror) {
    if (!v->_suspended) return ThrowError(v, "cannot resume a vm that is not running any code");
    // The value on top becomes the result of the call that suspended the script. Without one, the
    // field is cleared so that a value from an earlier wakeup is not delivered again.
    if (wakeupret) {
        v->_wakeupval = v->Top();
        v->Pop();
    } else {
        v->_wakeupval.Null();
    }
    SQObjectPtr ret, dummy;
    // The frames to continue are already on the VM's call stack, so an empty closure and no
    // arguments are passed. throwerror selects the mode in which the script goes on with an error
    // rather than with a value.
    if (!v->Execute(dummy, 0, v->_top, ret, raiseerror != 0,
                    throwerror ? SQVM::ET_RESUME_THROW_VM : SQVM::ET_RESUME_VM))
        return SQ_ERROR;
    if (retval) ApiPush(v, ret);
    return SQ_OK;
}
