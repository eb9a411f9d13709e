#pragma once
// Every stored class's binder by registered name and by legacy alias, and the class ids that
// polymorphic child records carry.
#include "mise/binder/ISerializable.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Mise {

class IPropertyBinder;

// The 32-bit string hash of a class name written before every child record:
// seed ^= c + 0x9e3779b9 + (seed << 6) + (seed >> 2) over the bytes taken as signed chars.
std::uint32_t ClassId(std::string_view name);

class BinderRegistry {
public:
    using Entries = std::map<std::string, IPropertyBinder*, std::less<>>;

    // registry[name] := binder, replacing an entry of that name; null makes an entry that
    // every lookup treats as absent.
    void Enter(const std::string& name, IPropertyBinder* binder);
    // Drops every entry that names the binder (a binder going away leaves nothing dangling).
    void Remove(const IPropertyBinder* binder);

    // The entry of exactly this name; null when absent or mapped to no binder.
    IPropertyBinder* Find(std::string_view name) const;
    // The first entry in name order whose name hashes to id decides; null when none does or
    // that entry maps to no binder.
    IPropertyBinder* FindByClassId(std::uint32_t id) const;

    const Entries& GetEntries() const { return m_entries; }

private:
    // Every record's children are looked up by class id, so the ids are hashed once, when
    // entries change, not at each lookup.
    void IndexClassIds();

    Entries m_entries;
    // Class id -> the first entry in name order whose name hashes to it.
    std::unordered_map<std::uint32_t, Entries::const_iterator> m_byClassId;
};

// The process-wide registry, made on first use. Binders enter it when their classes register
// (at start-up, on one thread); afterwards it is only read.
BinderRegistry& GetBinderRegistry();

IPropertyBinder* FindBinder(std::string_view name);
IPropertyBinder* FindBinderByClassId(std::uint32_t id);

// New default-constructed objects of a class known by name or alias, or by class id; null
// when the class is not registered or the object cannot be made.
SerializablePtr CreateByName(std::string_view name);
SerializablePtr CreateByClassId(std::uint32_t id);
SerializablePtr CreateObject(IPropertyBinder* binder);

} // namespace Mise
