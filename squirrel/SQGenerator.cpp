#include "SQGenerator.h"

SQGenerator* SQGenerator::Create(SQSharedState* ss, SQClosure* closure) {
    SQGenerator* g = new SQGenerator(ss);
    g->_closure = SQObjectPtr(closure);
    return g;
}

void SQGenerator::Release() {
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

void SQGenerator::Yield(SQVM* v, SQInteger target) {
    if (v->DebugHookActive()) v->CallDebugHook('r');
    SQInteger base = v->_stackbase;
    SQInteger size = v->_top - base;
    // closures made inside the generator keep the values their outers have now
    v->CloseOuters(&v->_stack[base]);
    _stack.resize((size_t)size);
    for (SQInteger i = 0; i < size; i++)
        _stack[i] = std::move(v->_stack[base + i]);
    // a suspended generator does not keep its `this` alive, so an object that stores one of its
    // own generators makes no cycle
    SQObjectPtr& self = _stack[0];
    if (ISREFCOUNTED(type(self)) && type(self) != OT_WEAKREF)
        self = SQObjectPtr(_refcounted(self)->GetWeakRef(_sharedstate, type(self)));
    _ci_ip = v->ci->_ip - _closure(_closure)->Proto()->_instructions.data();
    _ci_target = target;
    SQInteger n = v->ci->_etraps;
    _etraps.assign(v->_etraps.end() - n, v->_etraps.end());
    for (auto& t : _etraps) {
        t._stackbase -= base;
        t._stacksize -= base;
    }
    v->_etraps.resize(v->_etraps.size() - (size_t)n);
    v->ci->_etraps = 0;
    v->ci->_generator = nullptr;
    _state = eSuspended;
    v->LeaveFrame();
}

bool SQGenerator::Enter(SQVM* v, SQInteger target, SQInstruction* exit) {
    if (_state == eDead) return v->SetError("resuming dead generator");
    if (_state == eRunning) return v->SetError("resuming active generator");
    SQInteger size = (SQInteger)_stack.size();
    SQInteger newbase = v->_top;
    // may raise "stack overflow" like any call
    v->EnterFrame(newbase, newbase + size, false);
    SQFunctionProto* fp = _closure(_closure)->Proto();
    v->ci->_closure = _closure;
    v->ci->_literals = fp->_literals.data();
    v->ci->_ip = fp->_instructions.data() + _ci_ip;
    v->ci->_target = (SQInt32)target;
    v->ci->_generator = this;
    v->ci->_etraps = (SQInt32)_etraps.size();
    for (SQInteger i = 0; i < size; i++)
        v->_stack[newbase + i] = std::move(_stack[i]);
    _stack.clear();
    SQObjectPtr& self = v->_stack[newbase];
    if (type(self) == OT_WEAKREF) self = SQObjectPtr(_weakref(self)->_obj);
    for (auto t : _etraps) {
        t._stackbase += newbase;
        t._stacksize += newbase;
        v->_etraps.push_back(t);
    }
    _etraps.clear();
    if (_ci_target != -1) v->_stack[newbase + _ci_target].Null();
    _exit = exit;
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

SQInstruction* SQGenerator::Kill() {
    SQInstruction* exit = _exit;
    _exit = nullptr;
    _state = eDead;
    _stack.clear();
    _etraps.clear();
    _closure.Null();
    return exit;
}
