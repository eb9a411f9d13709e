// A generator: the saved frame of a function that yields, resumed where it stopped.
#pragma once

#include "SQVM.h"

struct SQGenerator : public SQCollectable {
    enum SQGeneratorState { eRunning, eSuspended, eDead };
    static SQGenerator* Create(SQSharedState* ss, SQClosure* closure);
    void Release() override;
    void EnumRefs(void (*f)(SQObject&, void*), void* ud) override;
    void Finalize() override;
    SQObjectType GetType() override { return OT_GENERATOR; }

    // Saves the running frame (the generator's own) and leaves it; `target` is the register the
    // next resume clears, -1 for none.
    void Yield(SQVM* v, SQInteger target);
    // Puts the saved frame back on top of v's stack as a frame of the running execution: its
    // yield or return lands in register `target` of the frame below. When it was resumed by a
    // foreach, `exit` is where that loop continues once the generator has returned.
    bool Enter(SQVM* v, SQInteger target, SQInstruction* exit = nullptr);
    // Resumes from outside any execution (the C API) and runs until the next yield or return.
    bool Resume(SQVM* v, SQObjectPtr& dest);
    // The generator's frame is returning or unwinding: it is dead from now on. Returns where a
    // foreach that resumed it continues, or null.
    SQInstruction* Kill();

    SQObjectPtr _closure;
    SQObjectPtrVec _stack; // the saved frame; slot 0 (`this`) held weakly
    SQInteger _ci_ip = 0;  // instruction offset of the saved frame
    SQInteger _ci_target = -1;
    std::vector<SQExceptionTrap> _etraps;
    SQInstruction* _exit = nullptr;
    SQGeneratorState _state = eRunning;

private:
    explicit SQGenerator(SQSharedState* ss) : SQCollectable(ss) {}
};
