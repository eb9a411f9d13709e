// A generator: the saved frame of a function that yields, resumed where it stopped.
#pragma once

#include "SQVM.h"

struct SQGenerator : public SQCollectable {
    enum SQGeneratorState { eRunning, eSuspended, eDead };
    static SQGenerator* Create(SQSharedState* ss, SQClosure* closure);
    void Destroy() override;
    void EnumRefs(void (*f)(SQObject&, void*), void* ud) override;
    void Finalize() override;
    SQObjectType GetType() override { return OT_GENERATOR; }

    // Saves the running frame (the generator's own), keeping its registers below `keep`, and
    // leaves it; the debug hook sees it return.
    void Yield(SQVM* v, SQInteger keep);
    // Puts the saved frame back on top of v's stack as a frame of the running execution: its
    // yield or return lands in register `target` of the frame below (-1: nowhere).
    bool Enter(SQVM* v, SQInteger target);
    // Resumes from outside any execution (the C API) and runs until the next yield or return.
    bool Resume(SQVM* v, SQObjectPtr& dest);
    // The generator's frame is returning or unwinding: it is dead from now on.
    void Kill();

    SQObjectPtr _closure;
    SQObjectPtrVec _stack; // the saved frame; slot 0 (`this`) held weakly
    SQInteger _ci_ip = 0;  // instruction offset of the saved frame
    std::vector<SQExceptionTrap> _etraps;
    SQGeneratorState _state = eRunning;

private:
    explicit SQGenerator(SQSharedState* ss) : SQCollectable(ss) {}
};
