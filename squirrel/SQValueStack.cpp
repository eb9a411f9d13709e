#include "SQValueStack.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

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
// Committed slots not made yet are poisoned, so a stray access past the top is reported. Only
// committed memory is: the rest of the reservation faults on any access anyway, and poisoning it
// would write the shadow of the whole reservation (an eighth of it, resident, for every thread).
#define SQ_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define SQ_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define SQ_POISON(p, n) ((void)(p), (void)(n))
#define SQ_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// Slots are made ready in steps of at least this many bytes.
const size_t kCommitStep = 64 * 1024;

size_t PageRound(size_t n) {
    static const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    return (n + page - 1) / page * page;
}

} // namespace

SQValueStack::~SQValueStack() {
    if (!_vals) return;
    for (size_t i = 0; i < _size; i++)
        _vals[i].~SQObjectPtr();
    SQ_UNPOISON(_vals, _committed);
    munmap(_vals, _bytes);
}

void SQValueStack::Init(size_t initial, size_t limit) {
    if (initial > limit) limit = initial;
    // address space only; memory is committed as the stack grows
    for (;;) {
        size_t bytes = PageRound(limit * sizeof(SQObjectPtr));
        void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
            _vals = static_cast<SQObjectPtr*>(p);
            _bytes = bytes;
            _limit = limit;
            break;
        }
        if (limit <= initial) throw std::bad_alloc();
        limit = limit / 2 > initial ? limit / 2 : initial;
    }
    Grow(initial);
}

bool SQValueStack::Grow(size_t n) {
    if (n <= _size) return true;
    if (n > _limit) return false;
    size_t need = n * sizeof(SQObjectPtr);
    if (need > _committed) {
        size_t upto = std::min(_bytes, PageRound(std::max(need, _committed + kCommitStep)));
        // the memory a real allocation would take; refused like one
        if (mprotect(reinterpret_cast<char*>(_vals) + _committed, upto - _committed,
                     PROT_READ | PROT_WRITE) != 0)
            throw std::bad_alloc();
        SQ_POISON(reinterpret_cast<char*>(_vals) + _committed, upto - _committed);
        _committed = upto;
    }
    SQ_UNPOISON(_vals + _size, (n - _size) * sizeof(SQObjectPtr));
    for (size_t i = _size; i < n; i++)
        new (&_vals[i]) SQObjectPtr();
    _size = n;
    return true;
}

void SQValueStack::Shrink(size_t n) {
    if (n >= _size) return;
    for (size_t i = n; i < _size; i++)
        _vals[i].~SQObjectPtr();
    SQ_POISON(_vals + n, (_size - n) * sizeof(SQObjectPtr));
    _size = n;
}
