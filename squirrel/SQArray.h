// Arrays: a vector of values indexed from 0.
#pragma once

#include "SQObject.h"

struct SQArray : public SQCollectable {
    SQObjectPtrVec _values;
    static SQArray* Create(SQSharedState* ss, SQInteger nsize);
    void Destroy() override;
    void EnumRefs(void (*f)(SQObject&, void*), void* ud) override;
    void Finalize() override;
    SQObjectType GetType() override { return OT_ARRAY; }
    // A weak reference kept in the array reads as its target (null once that is gone).
    bool Get(SQInteger idx, SQObjectPtr& val) const {
        if (idx >= 0 && (size_t)idx < _values.size()) {
            val = _realval(_values[idx]);
            return true;
        }
        return false;
    }
    bool Set(SQInteger idx, const SQObjectPtr& val) {
        if (idx >= 0 && (size_t)idx < _values.size()) {
            _values[idx] = val;
            return true;
        }
        return false;
    }
    SQInteger Size() const { return (SQInteger)_values.size(); }
    // New elements take `fill`; a size no 32-bit build could hold throws std::bad_alloc.
    void Resize(SQInteger size, const SQObjectPtr& fill = SQObjectPtr());
    SQInteger Next(const SQObjectPtr& refpos, SQObjectPtr& outkey, SQObjectPtr& outval);
    SQArray* Clone();

private:
    explicit SQArray(SQSharedState* ss) : SQCollectable(ss) {}
};
