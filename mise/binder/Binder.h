#pragma once
// The one binder of a stored class T: its registered name, its property table, and objects
// of T made on request.
//
// A class registers by an explicit call at start-up, never by a static initialiser:
//
//   Mise::Binder<KeyFrame>& KeyFrame::StaticBinder() {
//       static Mise::Binder<KeyFrame> binder(
//           "KeyFrame", ".?AVCMiseKey@@", [](Mise::TMemBinder<KeyFrame>& table) {
//               table.AddValue("beginFrame", &KeyFrame::beginFrame);      // int32_t: int
//               table.AddValue<Mise::TypeCode::Long>("count", &KeyFrame::count); // "long"
//               ...
//           });
//       return binder;
//   }
//   Mise::RegisterBinders<KeyFrame, TimeLine, Layer>();   // once, before documents are read
#include "mise/binder/BinderRegistry.h"
#include "mise/binder/IPropertyBinder.h"
#include "mise/binder/ObjectRecord.h"
#include "mise/binder/TMemBinder.h"

#include <exception>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

namespace Mise {

template <class T> class Binder final : public IPropertyBinder {
    static_assert(std::is_base_of_v<ISerializable, T>, "binders are for stored classes");

public:
    using Registration = void (*)(TMemBinder<T>&);

    // Enters the registry under name (replacing an entry of that name) and, when given, under
    // the legacy alias; then runs the class's property registration.
    Binder(std::string name, const char* alias, Registration registration)
        : m_name(std::move(name)) {
        BinderRegistry& registry = GetBinderRegistry();
        registry.Enter(m_name, this);
        if (alias) registry.Enter(alias, this);
        m_table.Clear();
        if (registration) registration(m_table);
    }
    ~Binder() override { GetBinderRegistry().Remove(this); }
    Binder(const Binder&) = delete;
    Binder& operator=(const Binder&) = delete;

    const std::type_info& GetTypeInfo() const override { return typeid(T); }
    const std::string& GetName() const override { return m_name; }
    bool ReadSchema(IFileIO* io, bool extended) override {
        return m_table.ReadSchema(io, extended);
    }
    bool WriteSchema(IFileIO* io, bool extended) override {
        return m_table.WriteSchema(io, extended);
    }
    std::vector<SchemaEntry> GetSchemaEntries() const override {
        std::vector<SchemaEntry> entries;
        for (const auto& value : m_table.GetValues())
            entries.push_back({value->GetName(), value->GetType(), value->GetTypeHash(),
                               std::int64_t(value->GetSize()), value->GetOffset()});
        return entries;
    }

    bool Create(ISerializable** out) override {
        if (!out) return false;
        *out = nullptr;
        T* object = nullptr;
        if (!Create(&object)) return false;
        *out = object;
        return true;
    }
    // A standard exception from T's constructor, or no memory, is a false answer.
    bool Create(T** out) {
        if (!out) return false;
        *out = nullptr;
        try {
            *out = new T();
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }
    bool CreateArray(std::unique_ptr<T[]>& out, int n) {
        out.reset();
        if (n <= 0) return false;
        try {
            out.reset(new T[std::size_t(n)]());
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    bool ToString(ISerializable* object, std::string_view name, std::string& out) override {
        T* own = QueryAs<T>(object);
        return own && m_table.ToString(own, name, out);
    }
    bool FromString(ISerializable* object, std::string_view name,
                    const std::string& text) override {
        T* own = QueryAs<T>(object);
        return own && m_table.FromString(own, name, text);
    }

    TMemBinder<T>& GetTable() { return m_table; }
    const TMemBinder<T>& GetTable() const { return m_table; }
    typename TMemBinder<T>::AccessorPtr FindValue(std::string_view name) const {
        return m_table.FindValue(name);
    }
    bool ReadValues(T* object, IFileIO* io, bool* placeLost = nullptr) {
        return m_table.ReadValues(object, io, placeLost);
    }
    bool WriteValues(const T* object, IFileIO* io) const { return m_table.WriteValues(object, io); }

    // The head of a class's Load: the flag byte (Flagged form), the schema when the flag is
    // not 0, the values. *valuesRead tells whether the schema and every value were read,
    // which some classes make their own outcome. False when the flag cannot be read, and when
    // nothing tells where the values end (a schema that cannot be read whole, a value of
    // unknown size): the stream is then moved to its end, so that neither this class's extras
    // nor a parent's next child are read from the middle of the values.
    bool LoadRecord(T* object, IFileIO* io, bool* valuesRead = nullptr,
                    RecordForm form = RecordForm::Flagged) {
        if (valuesRead) *valuesRead = false;
        if (!object || !io) return false;
        std::uint8_t flag = 1;
        if (form == RecordForm::Flagged && !ReadU8(io, flag)) return false;
        bool schemaRead = flag == 0 || m_table.ReadSchema(io, false);
        bool placeLost = false;
        bool ok = m_table.ReadValues(object, io, &placeLost) && schemaRead;
        if (valuesRead) *valuesRead = ok;
        if (placeLost) SkipToEnd(io);
        return !placeLost;
    }
    // The head of a class's Save: flag byte 1 (Flagged form), schema, values. False only when
    // the flag cannot be written; *valuesWritten tells whether the schema and values were.
    bool SaveRecord(const T* object, IFileIO* io, bool* valuesWritten = nullptr,
                    RecordForm form = RecordForm::Flagged) {
        if (valuesWritten) *valuesWritten = false;
        if (!object || !io) return false;
        if (form == RecordForm::Flagged && !WriteU8(io, 1)) return false;
        bool ok = m_table.WriteSchema(io, false);
        ok = m_table.WriteValues(object, io) && ok;
        if (valuesWritten) *valuesWritten = ok;
        return true;
    }

private:
    TMemBinder<T> m_table;
    std::string m_name;
};

// Builds the binders of the given classes (each through its T::StaticBinder()), entering them
// in the registry; calling it again changes nothing.
template <class... Ts> void RegisterBinders() {
    (static_cast<void>(Ts::StaticBinder()), ...);
}

} // namespace Mise
