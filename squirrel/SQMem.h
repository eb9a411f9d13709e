// Memory for the VM's large arrays (table nodes, string table slots, string slabs).
#pragma once

#include <cstddef>
#include <new>

// Every block comes from the global operator new, so a failed request is std::bad_alloc like any
// other. A block of 2 MiB or more is aligned to 2 MiB and asks the system for huge pages: a big
// table then costs a few page faults instead of one per 4 KiB. A thread keeps a few freed large
// blocks for reuse, so building and dropping big tables does not fault their pages in again. A
// block is not cleared. sq_bigfree takes the size given to sq_bigalloc.
void* sq_bigalloc(size_t size);
void sq_bigfree(void* p, size_t size);

// For the VM's value vectors: an array of a million values grows through blocks of several MiB,
// and from huge pages each growth faults in a few pages rather than thousands.
template <class T>
struct SQBigAllocator {
    using value_type = T;
    SQBigAllocator() = default;
    template <class U>
    SQBigAllocator(const SQBigAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > size_t(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(sq_bigalloc(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { sq_bigfree(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const SQBigAllocator<U>&) const noexcept { return true; }
};
