// Allocator of small plain values (vectors, matrices) that belong to their script instance alone:
// chunks from one unlocked pool per type, game thread only. The script constructor's arguments
// are ignored.
#pragma once

#include "sqrat/Allocator.h"
#include "sqrat/Exception.h"

#include <boost/pool/pool.hpp>

#include <cstddef>
#include <new>
#include <type_traits>

namespace Sqrat {

// What a pool that cannot get memory throws out of New.
class BadAllocation : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "bad allocation"; }
};

namespace detail {
inline constexpr std::size_t kPoolAlign = alignof(std::max_align_t);
inline constexpr std::size_t RoundUp(std::size_t n, std::size_t a) {
    return (n + a - 1) / a * a;
}
inline constexpr unsigned kFirstPoolBlock = 32;
} // namespace detail

template <class T> class PoolAllocator {
public:
    static_assert(std::is_trivially_destructible_v<T>, "pooled values are plain data");
    static_assert(alignof(T) <= detail::kPoolAlign);
    static constexpr bool kBuildsFromVM = true;
    static constexpr std::size_t kChunkSize = detail::RoundUp(sizeof(T), 16);

    // Made on first use; the chunks go back to the system at exit.
    static boost::pool<>& Pool() {
        static boost::pool<> pool(kChunkSize, detail::kFirstPoolBlock, 0);
        return pool;
    }

    // Default-constructed: value-initialising types start at zero, others are left as they are.
    static T* New(HSQUIRRELVM) { return ::new (Take()) T; }
    static T* Copy(const T& value) { return ::new (Take()) T(value); }
    static SQInteger Delete(SQUserPointer p, SQInteger) {
        if (p) Pool().ordered_free(p);
        return 1;
    }

private:
    static void* Take() {
        void* chunk = Pool().ordered_malloc();
        if (!chunk) throw BadAllocation();
        return chunk;
    }
};

} // namespace Sqrat
