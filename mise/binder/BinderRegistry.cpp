/*
 * Finds binders by name or by hashed class id and makes objects through them. The name map holds
 * the entries, and the id index holds iterators into it, so both must change together. Binders are
 * not owned here.
 */
#include "mise/binder/BinderRegistry.h"

#include "mise/binder/IPropertyBinder.h"

namespace Mise {

// Unsigned arithmetic wraps at 32 bits. An empty name gives 0, and "A" (65) gives 0x9e3779fa.
std::uint32_t ClassId(std::string_view name) {
    std::uint32_t seed = 0;
    for (char c : name) {
        // Sign-extended: bytes from 0x80 up count as negative.
        auto v = std::uint32_t(std::int32_t(static_cast<signed char>(c)));
        seed ^= v + 0x9e3779b9u + (seed << 6) + (seed >> 2);
    }
    return seed;
}

void BinderRegistry::Enter(const std::string& name, IPropertyBinder* binder) {
    const auto [entry, added] = m_entries.insert_or_assign(name, binder);
    // A replaced name keeps its map node, so the indexed iterator already leads to the new binder.
    if (!added) return;
    const auto [first, fresh] = m_byClassId.try_emplace(ClassId(name), entry);
    // When two names share an id, the smaller one wins whatever the order of registration.
    if (!fresh && entry->first < first->second->first) first->second = entry;
}

void BinderRegistry::Remove(const IPropertyBinder* binder) {
    // Erasing invalidates iterators to the dropped entries, so the index is rebuilt before any
    // lookup can follow one.
    if (std::erase_if(m_entries, [binder](const auto& entry) { return entry.second == binder; }))
        IndexClassIds();
}

void BinderRegistry::IndexClassIds() {
    m_byClassId.clear();
    // In name order, so the first name of each id stays.
    for (auto entry = m_entries.cbegin(); entry != m_entries.cend(); ++entry)
        m_byClassId.try_emplace(ClassId(entry->first), entry);
}

IPropertyBinder* BinderRegistry::Find(std::string_view name) const {
    auto it = m_entries.find(name);
    return it == m_entries.end() ? nullptr : it->second;
}

IPropertyBinder* BinderRegistry::FindByClassId(std::uint32_t id) const {
    auto it = m_byClassId.find(id);
    return it == m_byClassId.end() ? nullptr : it->second->second;
}

BinderRegistry& GetBinderRegistry() {
    // A binder's constructor calls this before it finishes, so a static binder is destroyed before
    // the registry its destructor needs.
    static BinderRegistry registry;
    return registry;
}

IPropertyBinder* FindBinder(std::string_view name) {
    return GetBinderRegistry().Find(name);
}

IPropertyBinder* FindBinderByClassId(std::uint32_t id) {
    return GetBinderRegistry().FindByClassId(id);
}

SerializablePtr CreateObject(IPropertyBinder* binder) {
    ISerializable* object = nullptr;
    if (!binder || !binder->Create(&object)) return nullptr;
    return SerializablePtr(object);
}

SerializablePtr CreateByName(std::string_view name) {
    return CreateObject(FindBinder(name));
}

SerializablePtr CreateByClassId(std::uint32_t id) {
    return CreateObject(FindBinderByClassId(id));
}

} // namespace Mise
