// Memory for the VM's large arrays (table nodes, string table slots, string slabs).
#pragma once

#include <cstddef>

// Every block comes from the global operator new, so a failed request is std::bad_alloc like any
// other. A block of 2 MiB or more is aligned to 2 MiB and asks the system for huge pages: a big
// table then costs a few page faults instead of one per 4 KiB. A thread keeps a few freed large
// blocks for reuse, so building and dropping big tables does not fault their pages in again. A
// block is not cleared. sq_bigfree takes the size given to sq_bigalloc.
void* sq_bigalloc(size_t size);
void sq_bigfree(void* p, size_t size);
