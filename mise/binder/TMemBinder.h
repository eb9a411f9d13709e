#pragma once
// The property table of a stored class T: its properties in ascending byte order of their
// names (the order of every schema and of the values in files, whatever the order of
// registration), and the reader list that the last schema read of T left behind.
#include "mise/binder/IBinderIO.h"
#include "mise/binder/Schema.h"
#include "mise/binder/TMemValue.h"
#include "mise/io/IFileIO.h"

#include <algorithm>
#include <cstdint>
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
        m_patterns.clear();
        m_readers.clear();
        m_damaged = false;
        Changed();
    }

    const std::vector<AccessorPtr>& GetValues() const { return m_properties; }

    // The first property, in name order, whose name is the requested one or, written as a
    // pattern, matches all of it. An empty name matches nothing.
    AccessorPtr FindValue(std::string_view name) const {
        if (name.empty()) return nullptr;
        auto at = std::lower_bound(
            m_properties.begin(), m_properties.end(), name,
            [](const AccessorPtr& a, std::string_view n) { return a->GetName() < n; });
        const bool exact = at != m_properties.end() && (*at)->GetName() == name;
        const std::size_t exactIndex = exact ? std::size_t(at - m_properties.begin()) : SIZE_MAX;
        // Only a pattern that sorts before the exact name can take precedence over it.
        for (std::size_t i : m_patterns) {
            if (i >= exactIndex) break;
            if (m_properties[i]->Matches(name)) return m_properties[i];
        }
        return exact ? *at : nullptr;
    }

    bool WriteSchema(IFileIO* io, bool extended) override {
        // The entries never change once the class is registered: built once, written in one go.
        if (m_schemaBytes.empty()) {
            auto put = [this](std::uint32_t v) {
                for (int i = 0; i < 4; ++i)
                    m_schemaBytes.push_back(char(v >> (8 * i)));
            };
            put(std::uint32_t(m_properties.size()));
            for (const AccessorPtr& p : m_properties) {
                put(std::uint32_t(p->GetName().size()));
                m_schemaBytes += p->GetName();
                put(std::uint32_t(p->GetType()));
            }
        }
        bool ok = WriteExact(io, m_schemaBytes.data(), std::uint32_t(m_schemaBytes.size()));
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
        Schema& schema = m_schema;
        auto damaged = [this] {
            m_readers.clear();
            m_damaged = true;
            m_lastSchema.clear();
            return false;
        };
        if (!Schema::ReadEntryBytes(io, m_scratch)) return damaged();
        // Records of one class mostly carry the same schema one after another: when its bytes
        // are those of the last schema read, the reader list stands as it is.
        if (!extended && !m_lastSchema.empty() && m_scratch == m_lastSchema) {
            m_damaged = false;
            return true;
        }
        schema.ParseEntries(m_scratch);
        if (extended && !schema.ReadExtendedBlock(io)) return damaged();
        m_damaged = false;
        m_readers.clear();
        m_lastSchema.clear();
        if (!extended) m_lastSchema = m_scratch;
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
        RecordSource source(io);
        if (m_readers.empty()) {
            for (const AccessorPtr& p : m_properties)
                ok = p->Read(object, source) && ok;
            return ok;
        }
        for (const Reader& r : m_readers) {
            if (r.property) {
                ok = r.property->Read(object, source) && ok;
            } else if (r.skip == Schema::UnknownSize) {
                if (placeLost) *placeLost = true;
                return false;
            } else if (r.skip == Schema::StringSize) {
                std::uint32_t n = 0;
                ok = source.ReadU32(n) && source.Skip(n) && ok;
            } else {
                ok = source.Skip(std::uint64_t(r.skip)) && ok;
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
        m_patterns.clear();
        for (std::size_t i = 0; i < m_properties.size(); ++i)
            if (m_properties[i]->IsPattern()) m_patterns.push_back(i);
        Changed();
        return p;
    }

    // A new property changes what a stored schema's names find and what this class writes.
    void Changed() {
        m_schemaBytes.clear();
        m_lastSchema.clear();
    }

    std::vector<AccessorPtr> m_properties;
    // Indices of the properties whose names are patterns, ascending.
    std::vector<std::size_t> m_patterns;
    std::vector<Reader> m_readers;
    bool m_damaged = false;
    std::string m_schemaBytes;
    // The raw bytes of the last schema read whole (without the extended block), and room to
    // read the next one.
    std::string m_lastSchema;
    std::string m_scratch;
    // Storage for the entries of the schema being read, kept from one read to the next.
    Schema m_schema;
};

} // namespace Mise
