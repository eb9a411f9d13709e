// The VM's value stack. Its slots never move once made: the whole address range is reserved up
// front, committed and made into slots in place as the stack grows, so a reference to a register stays valid
// across any call that grows the stack (metamethods, natives pushing long argument lists, deep
// vararg recursion).
#pragma once

#include "SQObject.h"

#include <cstddef>

class SQValueStack {
public:
    SQValueStack() = default;
    ~SQValueStack();
    SQValueStack(const SQValueStack&) = delete;
    SQValueStack& operator=(const SQValueStack&) = delete;

    // Reserves room for up to `limit` slots and makes the first `initial` of them.
    void Init(size_t initial, size_t limit);
    // Makes the first n slots usable; false when n is beyond the reserved room, std::bad_alloc
    // when the memory for them cannot be had.
    bool Grow(size_t n);
    // Unmakes the slots from n on (none of them may be in use); their memory stays committed.
    void Shrink(size_t n);

    SQObjectPtr& operator[](SQInteger i) { return _vals[i]; }
    SQObjectPtr* data() { return _vals; }
    size_t size() const { return _size; }
    size_t limit() const { return _limit; }
    SQObjectPtr* begin() { return _vals; }
    SQObjectPtr* end() { return _vals + _size; }

private:
    SQObjectPtr* _vals = nullptr;
    size_t _size = 0;
    size_t _limit = 0;
    size_t _bytes = 0;     // reserved
    size_t _committed = 0; // of those, readable and writable
};
