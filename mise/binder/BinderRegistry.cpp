#include "mise/binder/BinderRegistry.h"

#include "mise/binder/IPropertyBinder.h"

namespace Mise {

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
    m_entries[name] = binder;
}

void BinderRegistry::Remove(const IPropertyBinder* binder) {
    std::erase_if(m_entries, [binder](const auto& entry) { return entry.second == binder; });
}

IPropertyBinder* BinderRegistry::Find(std::string_view name) const {
    auto it = m_entries.find(name);
    return it == m_entries.end() ? nullptr : it->second;
}

IPropertyBinder* BinderRegistry::FindByClassId(std::uint32_t id) const {
    for (const auto& [name, binder] : m_entries)
        if (ClassId(name) == id) return binder;
    return nullptr;
}

BinderRegistry& GetBinderRegistry() {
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
