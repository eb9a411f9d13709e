// Allocator of engine objects shared between their script instances and native code: the object
// lives in a std::shared_ptr control block taken from a locked pool per type, and the script
// instances together hold one owner. The object is built from the VM and reads whatever
// constructor arguments it takes.
#pragma once

#include "sqrat/Binding.h"
#include "sqrat/PoolAllocator.h"

#include <boost/pool/singleton_pool.hpp>

#include <atomic>
#include <memory>
#include <mutex>

namespace Sqrat {

namespace detail {

template <class T>
concept SharesFromThis = requires(T& t) {
    t.shared_from_this();
};

// What a pooled engine object carries in front of its control block: the owner that stands for
// every script instance of the object, and how many instances there are. Game thread only.
template <class T> struct SharedPoolHeader {
    std::shared_ptr<T> scriptOwner;
    std::size_t scripts = 0;
};

template <class T> struct SharedPoolTag {};

// Where each object of T lies from the start of its chunk, and how to ask whether an address lies
// in T's pool; fixed by the control block's type, known once the first object is made.
template <class T> struct SharedPoolLayout {
    static inline std::atomic<std::ptrdiff_t> objectOffset{-1};
    static inline std::atomic<bool (*)(void*)> isFrom{nullptr};
    static thread_local inline void* lastChunk = nullptr;
};

// The standard allocator that allocate_shared uses for the control block of T: one chunk holds a
// header and the block.
template <class T, class U = T> struct SharedPoolStdAllocator {
    using value_type = U;
    static constexpr std::size_t kHeaderSize = RoundUp(sizeof(SharedPoolHeader<T>), kPoolAlign);

    SharedPoolStdAllocator() = default;
    template <class V> SharedPoolStdAllocator(const SharedPoolStdAllocator<T, V>&) noexcept {}
    template <class V> struct rebind { using other = SharedPoolStdAllocator<T, V>; };

    using Pool =
        boost::singleton_pool<SharedPoolTag<T>, RoundUp(kHeaderSize + sizeof(U), kPoolAlign),
                              boost::default_user_allocator_new_delete, std::mutex, kFirstPoolBlock,
                              0>;

    U* allocate(std::size_t n) {
        static_assert(alignof(U) <= kPoolAlign);
        if (n != 1) throw BadAllocation();
        void* chunk = Pool::malloc();
        if (!chunk) throw BadAllocation();
        ::new (chunk) SharedPoolHeader<T>();
        SharedPoolLayout<T>::lastChunk = chunk;
        SharedPoolLayout<T>::isFrom.store(&Pool::is_from);
        return reinterpret_cast<U*>(static_cast<char*>(chunk) + kHeaderSize);
    }
    void deallocate(U* p, std::size_t) noexcept {
        void* chunk = reinterpret_cast<char*>(p) - kHeaderSize;
        static_cast<SharedPoolHeader<T>*>(chunk)->~SharedPoolHeader<T>();
        Pool::free(chunk);
    }
    template <class V> bool operator==(const SharedPoolStdAllocator<T, V>&) const noexcept {
        return true;
    }
};

} // namespace detail

template <class T> class SharedPoolAllocator {
public:
    static constexpr bool kBuildsFromVM = true;

    // An object of T in a pooled control block, owned by native code (which may later hand it to
    // scripts with Copy). T is made from args, or from the VM when it comes from a script.
    template <class... Args> static std::shared_ptr<T> Make(Args&&... args) {
        std::shared_ptr<T> object = std::allocate_shared<T>(detail::SharedPoolStdAllocator<T>(),
                                                            std::forward<Args>(args)...);
        using Layout = detail::SharedPoolLayout<T>;
        if (Layout::objectOffset.load() < 0)
            Layout::objectOffset.store(reinterpret_cast<char*>(object.get()) -
                                       static_cast<char*>(Layout::lastChunk));
        return object;
    }

    // The script constructor: the new instance is the object's only owner.
    static T* New(HSQUIRRELVM vm) {
        std::shared_ptr<T> object;
        if constexpr (std::is_constructible_v<T, HSQUIRRELVM>)
            object = Make(vm);
        else
            object = Make();
        detail::SharedPoolHeader<T>& header = Header(object.get());
        header.scriptOwner = object;
        header.scripts = 1;
        return object.get();
    }

    // A script constructor for classes that take no arguments: any argument is the standard
    // count error, where the plain pooled constructor would leave them to the object.
    static SQInteger ConstructNoArgs(HSQUIRRELVM vm) {
        if (sq_gettop(vm) != 1) return detail::WrongCount(vm);
        return detail::Guard(vm, [&] {
            T* p = New(vm);
            if (SQ_FAILED(sq_setinstanceup(vm, 1, p))) {
                Delete(p, 0);
                return SQInteger(SQ_ERROR);
            }
            sq_setreleasehook(vm, 1, &Delete);
            return SQInteger(0);
        });
    }

    // Another script instance of an object native code holds; only objects made by this pool.
    static T* Copy(const T& value) requires detail::SharesFromThis<T> {
        T* object = const_cast<T*>(&value);
        auto isFrom = detail::SharedPoolLayout<T>::isFrom.load();
        if (!isFrom || !isFrom(object))
            throw Exception("only pooled objects can be shared with scripts");
        detail::SharedPoolHeader<T>& header = Header(object);
        if (header.scripts++ == 0)
            header.scriptOwner = std::shared_ptr<T>(object->shared_from_this(), object);
        return object;
    }

    // Release hook of a script instance: one owner less; the object goes with the last owner and
    // its chunk back to the pool with the last weak reference.
    static SQInteger Delete(SQUserPointer p, SQInteger) {
        if (!p) return 1;
        detail::SharedPoolHeader<T>& header = Header(static_cast<T*>(p));
        if (--header.scripts == 0) {
            std::shared_ptr<T> last = std::move(header.scriptOwner);
        }
        return 1;
    }

    // Owners of the object, script instances counting as one (tests and diagnostics).
    static std::size_t ScriptCount(const T* object) {
        return Header(const_cast<T*>(object)).scripts;
    }

private:
    static detail::SharedPoolHeader<T>& Header(T* object) {
        char* chunk =
            reinterpret_cast<char*>(object) - detail::SharedPoolLayout<T>::objectOffset.load();
        return *reinterpret_cast<detail::SharedPoolHeader<T>*>(chunk);
    }
};

} // namespace Sqrat
