#include "SQGenerator.h"

SQGenerator* SQGenerator::Create(SQSharedState* ss, SQClosure* closure) {
    SQGenerator* g = new SQGenerator(ss);
    g->_closure = SQObjectPtr(closure);
    return g;
}

void SQGenerator::Destroy() {
    delete this;
}

void SQGenerator::EnumRefs(void (*f)(SQObject&, void*), void* ud) {
    f(_closure, ud);
    for (auto& o : _stack)
        f(o, ud);
}

void SQGenerator::Finalize() {
    _stack.clear();
    _closure.Null();
}

void SQGenerator::Yield(SQVM* v, SQInteger keep) {
    v->ReturnHooks();
    SQInteger base = v->_stackbase;
    SQInteger size = v->_top - base;
    if (keep > size) keep = size;
    SQInteger ntraps = v->ci->_etraps;
    // everything that allocates comes first: running out of memory leaves the frame intact
    _stack.clear();
    _stack.resize((size_t)size);
    _etraps.assign(v->_etraps.end() - ntraps, v->_etraps.end());
    // a suspended generator does not keep its `this` alive, so an object that stores one of its
    // own generators makes no cycle
    const SQObjectPtr& self = v->_stack[base];
    if (ISREFCOUNTED(type(self)))
        _stack[0] = SQObjectPtr(_refcounted(self)->GetWeakRef(_sharedstate, type(self)));
    else
        _stack[0] = self;
    // closures made inside the generator keep the values their outers have now
    v->CloseOuters(&v->_stack[base]);
    // registers at or above `keep` hold nothing the code reads after the yield
    for (SQInteger i = 1; i < keep; i++)
        _stack[i] = std::move(v->_stack[base + i]);
    _ci_ip = v->ci->_ip - _closure(_closure)->Proto()->_instructions.data();
    for (auto& t : _etraps) {
        t._stackbase -= base;
        t._stacksize -= base;
    }
    v->_etraps.resize(v->_etraps.size() - (size_t)ntraps);
    v->ci->_etraps = 0;
    v->ci->_generator = nullptr;
    _state = eSuspended;
    v->LeaveFrame();
}

bool SQGenerator::Enter(SQVM* v, SQInteger target) {
    if (_state == eDead) return v->SetError("resuming dead generator");
    if (_state == eRunning) return v->SetError("resuming active generator");
    SQInteger size = (SQInteger)_stack.size();
    SQInteger newbase = v->_top;
    // everything that allocates or raises ("stack overflow", like any call) comes first:
    // failing leaves the generator as it was
    v->_etraps.reserve(v->_etraps.size() + _etraps.size());
    v->EnterFrame(newbase, newbase + size, false);
    SQFunctionProto* fp = _closure(_closure)->Proto();
    v->ci->_closure = _closure;
    v->ci->_literals = fp->_literals.data();
    v->ci->_ip = fp->_instructions.data() + _ci_ip;
    v->ci->_code = fp->_instructions.data();
    v->ci->_slots = fp->_memberslots;
    v->ci->_target = (SQInt32)target;
    v->ci->_generator = this;
    v->ci->_etraps = (SQInt32)_etraps.size();
    const SQObjectPtr& self = _stack[0];
    v->_stack[newbase] = type(self) == OT_WEAKREF ? SQObjectPtr(_weakref(self)->_obj) : self;
    for (SQInteger i = 1; i < size; i++)
        v->_stack[newbase + i] = std::move(_stack[i]);
    _stack.clear();
    for (auto t : _etraps) {
        t._stackbase += newbase;
        t._stacksize += newbase;
        v->_etraps.push_back(t);
    }
    _etraps.clear();
    _state = eRunning;
    if (v->DebugHookActive()) v->CallDebugHook('c');
    return true;
}

bool SQGenerator::Resume(SQVM* v, SQObjectPtr& dest) {
    if (_state == eDead) return v->SetError("resuming dead generator");
    if (_state == eRunning) return v->SetError("resuming active generator");
    SQObjectPtr self(this);
    return v->Execute(self, 0, v->_top, dest, false, SQVM::ET_RESUME_GENERATOR);
}

void SQGenerator::Kill() {
    _state = eDead;
    _stack.clear();
    _etraps.clear();
    _closure.Null();
}
