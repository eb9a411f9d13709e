// Allocators decide how a bound class's C++ objects are made and freed. A class binding asks its
// allocator for three static members, each optional:
//   template <class... Args> static T* New(Args&&...)   constructors called from scripts
//   static T* Copy(const T&)                             values pushed to scripts by copy
//   static SQInteger Delete(SQUserPointer, SQInteger)     release hook of owned instances
// A missing New makes the class unconstructible from scripts; a missing Copy refuses copies.
// Pool allocators plug in by providing the same members. An allocator that declares
//   static constexpr bool kBuildsFromVM = true;
// has `static T* New(HSQUIRRELVM)` instead: its class's script constructor takes any arguments
// and leaves them to the object, which reads what it needs from the VM's stack.
#pragma once

#include "squirrel/include/squirrel.h"

#include <concepts>
#include <type_traits>
#include <utility>

namespace Sqrat {

namespace detail {
// Objects on the heap, freed by their instance's release hook.
template <class T> struct HeapDelete {
    static SQInteger Delete(SQUserPointer p, SQInteger) {
        delete static_cast<T*>(p);
        return 1;
    }
};
template <class T> struct HeapNew : HeapDelete<T> {
    template <class... Args>
    requires std::is_constructible_v<T, Args...>
    static T* New(Args&&... args) { return new T(std::forward<Args>(args)...); }
};
} // namespace detail

template <class T> struct DefaultAllocator : detail::HeapNew<T> {
    static T* Copy(const T& v) requires std::is_copy_constructible_v<T> { return new T(v); }
};

// Instances exist only when C++ hands them to scripts.
template <class T> struct NoConstructor : detail::HeapDelete<T> {};

// Instances are only copies of values C++ hands to scripts: views onto something that only C++
// can name, which a script-made one would not.
template <class T> struct CopyOnly : detail::HeapDelete<T> {
    static T* Copy(const T& v) { return new T(v); }
};

// Scripts may construct, but never receive copies.
template <class T> struct NoCopy : detail::HeapNew<T> {};

template <class A>
concept AllocatorBuildsFromVM = requires {
    requires A::kBuildsFromVM;
};

template <class A, class T, class... Args>
concept AllocatorCanNew = requires(Args&&... args) {
    { A::New(std::forward<Args>(args)...) } -> std::same_as<T*>;
};
template <class A, class T>
concept AllocatorCanCopy = requires(const T& v) {
    { A::Copy(v) } -> std::same_as<T*>;
};

} // namespace Sqrat
