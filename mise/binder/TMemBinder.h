#pragma once
// The property table of a stored class T: its properties in ascending byte order of their
// names (the order of every schema and of the values in files, whatever the order of
// registration), and the reader list that the last schema read of T left behind.
#include "mise/binder/IBinderIO.h"
#include "mise/binder/Schema.h"
#include "mise/binder/TMemValue.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Mise {

template <class T> class TMemBinder final : public IBinderIO {
public:
    using Accessor = ValueAccessor<T>;
    using AccessorPtr = std::shared_ptr<Accessor>;

    // A member of T or of a base of T, stored under the type code of its C++ type:
    // int32_t int, float, bool, std::string, uint32_t "unsigned long".
    template <class V, class C> AccessorPtr AddValue(std::string name, V C::*member) {
        return AddValue<DefaultTypeCode<V>::value>(std::move(name), member);
    }
    // The same with the type code named, for int32_t members stored as "long".
    template <TypeCode Code, class V, class C>
    AccessorPtr AddValue(std::string name, V C::*member) {
        static_assert(std::is_base_of_v<C, T>, "the member belongs to another class");
        V T::*own = member;
        return Insert(std::make_shared<TMemValue<T, V, Code>>(std::move(name), own));
    }

    // Forgets the properties and the reader list.
    void Clear() {
        m_properties.clear();
        m_readers.clear();
        m_damaged = false;
    }

    const std::vector<AccessorPtr>& GetValues() const { return m_properties; }

    // The first property, in name order, whose name is the requested one or, written as a
    // pattern, matches all of it. An empty name matches nothing.
    AccessorPtr FindValue(std::string_view name) const {
        if (name.empty()) return nullptr;
        for (const AccessorPtr& p : m_properties)
            if (p->Matches(name)) return p;
        return nullptr;
    }

    bool WriteSchema(IFileIO* io, bool extended) override {
        bool ok = WriteU32(io, std::uint32_t(m_properties.size()));
        for (const AccessorPtr& p : m_properties) {
            const std::string& name = p->GetName();
            ok = WriteU32(io, std::uint32_t(name.size())) &&
                 WriteExact(io, name.data(), std::uint32_t(name.size())) && ok;
            ok = WriteI32(io, p->GetType()) && ok;
        }
        if (extended) {
            ok = WriteU32(io, 1) && ok;
            for (const AccessorPtr& p : m_properties) {
                ok = WriteU32(io, p->GetTypeHash()) && ok;
                ok = WriteU32(io, p->GetSize()) && ok;
                ok = WriteU32(io, p->GetOffset()) && ok;
            }
        }
        return ok;
    }

    bool ReadSchema(IFileIO* io, bool extended) override {
        m_readers.clear();
        m_damaged = false;
        Schema schema;
        if (!schema.Read(io, extended)) {
            m_damaged = true;
            return false;
        }
        m_readers.reserve(schema.entries.size());
        for (const SchemaEntry& entry : schema.entries) {
            AccessorPtr p = FindValue(entry.name);
            bool take = false;
            if (p) {
                if (schema.flag == 0)
                    take = p->GetType() == entry.type;
                else if (schema.flag < 0)
                    take = true;
                else
                    take = p->GetTypeHash() == entry.typeHash && p->GetSize() == entry.size;
            }
            if (take)
                m_readers.push_back({p, 0});
            else
                m_readers.push_back({nullptr, entry.type == 3 ? Schema::StringSize : entry.size});
        }
        return true;
    }

    // Applies the reader list; with none, every property in name order. Every reader is
    // applied even after one failed, except after an entry whose size nothing tells: where
    // the following values begin is then unknown, and they are left alone. *placeLost tells
    // that the stream was left short of the values' end (that entry, or a schema that could
    // not be read whole), so that nothing after them can be read from where it stands.
    bool ReadValues(T* object, IFileIO* io, bool* placeLost = nullptr) {
        if (placeLost) *placeLost = m_damaged;
        if (!object || m_damaged) return false;
        bool ok = true;
        if (m_readers.empty()) {
            for (const AccessorPtr& p : m_properties)
                ok = p->Read(object, io) && ok;
            return ok;
        }
        for (const Reader& r : m_readers) {
            if (r.property) {
                ok = r.property->Read(object, io) && ok;
            } else if (r.skip == Schema::UnknownSize) {
                if (placeLost) *placeLost = true;
                return false;
            } else if (r.skip == Schema::StringSize) {
                std::uint32_t n = 0;
                ok = ReadU32(io, n) && SkipBytes(io, n) && ok;
            } else {
                ok = SkipBytes(io, std::uint64_t(r.skip)) && ok;
            }
        }
        return ok;
    }

    bool WriteValues(const T* object, IFileIO* io) const {
        if (!object) return false;
        bool ok = true;
        for (const AccessorPtr& p : m_properties)
            ok = p->Write(object, io) && ok;
        return ok;
    }

    // Text of the property found by FindValue; false when there is none or it does not convert.
    bool ToString(const T* object, std::string_view name, std::string& out) const {
        AccessorPtr p = FindValue(name);
        return p && p->ToString(object, out);
    }
    bool FromString(T* object, std::string_view name, const std::string& text) const {
        AccessorPtr p = FindValue(name);
        return p && p->FromString(object, text);
    }

private:
    struct Reader {
        AccessorPtr property; // null: step over the value
        std::int64_t skip;    // bytes, Schema::StringSize or Schema::UnknownSize
    };

    AccessorPtr Insert(AccessorPtr p) {
        auto at = std::lower_bound(
            m_properties.begin(), m_properties.end(), p->GetName(),
            [](const AccessorPtr& a, const std::string& name) { return a->GetName() < name; });
        // Names are unique within a class; a second registration of a name is refused.
        if (p->GetName().empty() || (at != m_properties.end() && (*at)->GetName() == p->GetName()))
            return nullptr;
        m_properties.insert(at, p);
        return p;
    }

    std::vector<AccessorPtr> m_properties;
    std::vector<Reader> m_readers;
    bool m_damaged = false;
};

} // namespace Mise
