#include "SQValueStack.h"

#include <sys/mman.h>

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define SQ_STACK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SQ_STACK_ASAN 1
#endif
#endif

#ifdef SQ_STACK_ASAN
#include <sanitizer/asan_interface.h>
// slots not made yet are poisoned, so a stray access past the top is reported
#define SQ_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define SQ_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define SQ_POISON(p, n) ((void)(p), (void)(n))
#define SQ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

SQValueStack::~SQValueStack() {
    if (!_vals) return;
    for (size_t i = 0; i < _size; i++)
        _vals[i].~SQObjectPtr();
    SQ_UNPOISON(_vals, _bytes);
    munmap(_vals, _bytes);
}

void SQValueStack::Init(size_t initial, size_t limit) {
    if (initial > limit) limit = initial;
    // address space only: pages are backed when first touched
    for (;;) {
        size_t bytes = limit * sizeof(SQObjectPtr);
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p != MAP_FAILED) {
            _vals = static_cast<SQObjectPtr*>(p);
            _bytes = bytes;
            _limit = limit;
            break;
        }
        if (limit <= initial) throw std::bad_alloc();
        limit = limit / 2 > initial ? limit / 2 : initial;
    }
    SQ_POISON(_vals, _bytes);
    Grow(initial);
}

bool SQValueStack::Grow(size_t n) {
    if (n <= _size) return true;
    if (n > _limit) return false;
    SQ_UNPOISON(_vals + _size, (n - _size) * sizeof(SQObjectPtr));
    for (size_t i = _size; i < n; i++)
        new (&_vals[i]) SQObjectPtr();
    _size = n;
    return true;
}
