#pragma once
// One named, typed member of a stored class: how it is copied, stored and turned into text.
#include "mise/binder/PropertyName.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Mise {

class IFileIO;
class RecordSource;

// Type codes of schema entries. In files "unsigned long" and "long" are 4 bytes wide.
enum class TypeCode : std::int32_t {
    Int = 0,
    Float = 1,
    Bool = 2,
    String = 3,
    ULong = 4,
    Long = 5
};

// 32-bit FNV-1a, the hash of a value type's name in the extended schema block.
constexpr std::uint32_t TypeNameHash(std::string_view text) {
    std::uint32_t h = 2166136261u;
    for (char c : text) {
        h ^= std::uint8_t(c);
        h *= 16777619u;
    }
    return h;
}

template <class T> class ValueAccessor {
public:
    explicit ValueAccessor(std::string name) : m_name(std::move(name)) {}
    virtual ~ValueAccessor() = default;
    ValueAccessor(const ValueAccessor&) = delete;
    ValueAccessor& operator=(const ValueAccessor&) = delete;

    virtual std::uint32_t GetTypeHash() const = 0;
    // Copy between the member and a caller's variable of the value type; false for a null
    // object or variable.
    virtual bool Get(const T* object, void* value) const = 0;
    virtual bool Set(T* object, const void* value) const = 0;
    // The stored form; a failed read leaves the member as it was.
    virtual bool Read(T* object, RecordSource& source) const = 0;
    virtual bool Write(const T* object, IFileIO* io) const = 0;
    virtual bool ToString(const T* object, std::string& out) const = 0;
    virtual bool FromString(T* object, const std::string& text) const = 0;
    virtual std::uint32_t GetSize() const = 0;
    virtual int GetType() const = 0;
    // Byte offset of the member within T, for the extended schema block.
    virtual std::uint32_t GetOffset() const = 0;

    const std::string& GetName() const { return m_name.Text(); }
    bool Matches(std::string_view requested) const { return m_name.Matches(requested); }
    bool IsPattern() const { return m_name.IsPattern(); }

private:
    PropertyName m_name;
};

} // namespace Mise
