/*
 * Ties a pointer to member to a type code at compile time and moves the member's value between the
 * object, a record stream and text. TMemBinder reaches it through the virtual methods of
 * ValueAccessor: Read and Write go to the ReadStored and WriteStored overloads chosen by the
 * member's type, ToString and FromString to the ValueText functions. The type code does not alter
 * the stored bytes; it decides what the schema says of them, namely the code, the hash of the type
 * name and the size.
 */
#pragma once
// The accessor of one member of type V, stored under a type code.
#include "mise/binder/RecordIO.h"
#include "mise/binder/ValueAccessor.h"
#include "mise/binder/ValueText.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

namespace Mise {

// The code a member type is stored under unless the registration names another (Long).
template <class V> struct DefaultTypeCode;
template <> struct DefaultTypeCode<std::int32_t> {
    static constexpr TypeCode value = TypeCode::Int;
};
template <> struct DefaultTypeCode<float> { static constexpr TypeCode value = TypeCode::Float; };
template <> struct DefaultTypeCode<bool> { static constexpr TypeCode value = TypeCode::Bool; };
template <> struct DefaultTypeCode<std::string> {
    static constexpr TypeCode value = TypeCode::String;
};
template <> struct DefaultTypeCode<std::uint32_t> {
    static constexpr TypeCode value = TypeCode::ULong;
};

// The member type each code is held in.
template <TypeCode Code> struct StoredType;
template <> struct StoredType<TypeCode::Int> {
    using type = std::int32_t;
    static constexpr std::string_view name = "int";
};
template <> struct StoredType<TypeCode::Float> {
    using type = float;
    static constexpr std::string_view name = "float";
};
template <> struct StoredType<TypeCode::Bool> {
    using type = bool;
    static constexpr std::string_view name = "bool";
};
template <> struct StoredType<TypeCode::String> {
    using type = std::string;
    // This spelling is hashed byte for byte by TypeNameHash, and a schema with a positive flag
    // matches on that hash, so changing even a space makes such entries stop matching.
    static constexpr std::string_view name =
        "class std::basic_string<char,struct std::char_traits<char>,class std::allocator<char> >";
};
template <> struct StoredType<TypeCode::ULong> {
    using type = std::uint32_t;
    static constexpr std::string_view name = "unsigned long";
};
// Stored in the same four bytes as Int, but the schema says 5 instead of 0. When the flag is 0, a
// property registered as Long therefore does not take a value written as Int, and the reader steps
// over it.
template <> struct StoredType<TypeCode::Long> {
    using type = std::int32_t;
    static constexpr std::string_view name = "long";
};

namespace detail {
inline bool ReadStored(RecordSource& source, std::int32_t& v) {
    return source.ReadI32(v);
}
inline bool ReadStored(RecordSource& source, std::uint32_t& v) {
    return source.ReadU32(v);
}
inline bool ReadStored(RecordSource& source, float& v) {
    std::uint32_t bits = 0;
    if (!source.ReadU32(bits)) return false;
    // Copies the bit pattern without converting the number: the stored word 0x3F800000 becomes
    // 1.0f.
    std::memcpy(&v, &bits, 4);
    return true;
}
// Any byte but 0 is true: a bool never holds another bit pattern.
inline bool ReadStored(RecordSource& source, bool& v) {
    std::uint8_t b = 0;
    if (!source.ReadU8(b)) return false;
    v = b != 0;
    return true;
}
inline bool ReadStored(RecordSource& source, std::string& v) {
    return source.ReadString(v);
}

inline bool WriteStored(IFileIO* io, std::int32_t v) {
    return WriteI32(io, v);
}
inline bool WriteStored(IFileIO* io, std::uint32_t v) {
    return WriteU32(io, v);
}
inline bool WriteStored(IFileIO* io, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return WriteU32(io, bits);
}
// Writes only 0 or 1, so a stored byte 7, read as true, goes back out as 1.
inline bool WriteStored(IFileIO* io, bool v) {
    return WriteU8(io, v ? 1 : 0);
}
inline bool WriteStored(IFileIO* io, const std::string& v) {
    return WriteStoredString(io, v);
}

// Offset of a data member, measured on raw storage so that no T is constructed.
template <class T, class V> std::uint32_t MemberOffset(V T::*member) {
    alignas(T) static const unsigned char storage[sizeof(T)] = {};
    const T* p = reinterpret_cast<const T*>(storage);
    const auto* field = reinterpret_cast<const unsigned char*>(&(p->*member));
    return std::uint32_t(field - storage);
}
} // namespace detail

template <class T, class V, TypeCode Code = DefaultTypeCode<V>::value>
class TMemValue final : public ValueAccessor<T> {
    // The match must be exact, as the stream overload follows V while the schema follows Code. An
    // int32_t passes for Int and for Long; a float under Int does not compile.
    static_assert(std::is_same_v<V, typename StoredType<Code>::type>,
                  "the member type does not hold this type code");

public:
    // The offset is measured once, for the extended schema block only; values are reached through
    // the member pointer.
    TMemValue(std::string name, V T::*member)
        : ValueAccessor<T>(std::move(name)), m_member(member),
          m_offset(detail::MemberOffset(member)) {}

    std::uint32_t GetTypeHash() const override { return TypeNameHash(StoredType<Code>::name); }

    // The caller's variable must be a V, since the void pointer carries no type to check.
    bool Get(const T* object, void* value) const override {
        if (!object || !value) return false;
        *static_cast<V*>(value) = object->*m_member;
        return true;
    }
    bool Set(T* object, const void* value) const override {
        if (!object || !value) return false;
        object->*m_member = *static_cast<const V*>(value);
        return true;
    }
    bool Read(T* object, RecordSource& source) const override {
        if (!object) return false;
        // Read into a local first, so whatever a failed read left in it is dropped and the member
        // keeps its value.
        V v{};
        if (!detail::ReadStored(source, v)) return false;
        object->*m_member = std::move(v);
        return true;
    }
    bool Write(const T* object, IFileIO* io) const override {
        return object && detail::WriteStored(io, object->*m_member);
    }
    bool ToString(const T* object, std::string& out) const override {
        return object && ValueToText(object->*m_member, out);
    }
    bool FromString(T* object, const std::string& text) const override {
        return object && TextToValue(text, object->*m_member);
    }
    std::uint32_t GetSize() const override {
        // For a string this is the size of the object in memory, not of the stored text; a reader
        // that skips a string uses the length stored with it.
        return Code == TypeCode::Bool ? 1 : Code == TypeCode::String ? sizeof(std::string) : 4;
    }
    int GetType() const override { return int(Code); }
    std::uint32_t GetOffset() const override { return m_offset; }

private:
    V T::*m_member;
    std::uint32_t m_offset;
};

} // namespace Mise
