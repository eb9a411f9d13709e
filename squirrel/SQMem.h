// Memory for the VM's large arrays (table nodes, string table slots).
#pragma once

#include <cstddef>

// Small blocks come from the heap. Large ones are mapped directly, in huge pages where the system
// offers them, and a thread keeps a few freed ones for reuse: building and dropping big tables
// then costs few page faults. A block is not cleared. sq_bigfree takes the size given to
// sq_bigalloc.
void* sq_bigalloc(size_t size);
void sq_bigfree(void* p, size_t size);
