// User data: a block of bytes owned by the VM, with a delegate, a type tag and a release hook.
#pragma once

#include "SQObject.h"

struct SQUserData : public SQDelegable {
    SQInteger _size = 0;
    SQRELEASEHOOK _hook = nullptr;
    SQUserPointer _typetag = nullptr;
    static SQUserData* Create(SQSharedState* ss, SQInteger size);
    ~SQUserData() override;
    void Destroy() override;
    void EnumRefs(void (*f)(SQObject&, void*), void* ud) override;
    void Finalize() override;
    SQObjectType GetType() override { return OT_USERDATA; }
    SQUserPointer Data() { return (char*)this + HeaderSize(); }
    static size_t HeaderSize() { return (sizeof(SQUserData) + 15) & ~(size_t)15; }

private:
    explicit SQUserData(SQSharedState* ss) : SQDelegable(ss) {}
};
