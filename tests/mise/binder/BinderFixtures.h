#pragma once
// Stored classes for the binder tests, each with its own property table over one set of
// fields, and a builder for hand-made records.
#include "mise/binder/BaseSerializable.h"
#include "mise/binder/Binder.h"
#include "mise/binder/ObjectRecord.h"
#include "mise/binder/RecordIO.h"
#include "mise/io/IFileIO.h"
#include "tests/support/RecordBytes.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace BinderTest {

// Live objects, to see that failed reads let go of what they made.
inline int& LiveObjects() {
    static int n = 0;
    return n;
}

struct Fields {
    Fields() { ++LiveObjects(); }
    Fields(const Fields&) = delete;
    ~Fields() { --LiveObjects(); }
    std::int32_t i1 = -1;
    std::int32_t i2 = -2;
    float f1 = 0.25f;
    float f2 = 0.5f;
    bool b1 = true;
    bool b2 = false;
    std::string s1 = "s1";
    std::string s2 = "s2";
    std::uint32_t u1 = 11;
    std::int32_t l1 = -11;
};

// Stored class number N; each N registers its own properties (see the .cpp files).
template <int N> class Stored : public Mise::BaseSerializable, public Fields {
public:
    static Mise::Binder<Stored>& StaticBinder();
    Mise::IPropertyBinder* GetBinder() { return &StaticBinder(); }

    bool Save(Mise::IFileIO* io) override { return StaticBinder().SaveRecord(this, io); }
    bool Load(Mise::IFileIO* io, int version) override {
        if (!io || version != Mise::RecordVersion) return false;
        bool values = false;
        return StaticBinder().LoadRecord(this, io, &values) && values;
    }
    bool QueryInterface(const std::type_info& type, void** out) override {
        if (!out) return false;
        if (type == typeid(Stored)) {
            *out = this;
            return true;
        }
        return BaseSerializable::QueryInterface(type, out);
    }
    void Release() override { delete this; }
};

// Sample: one property of every type code. WriterV1 and ReaderV2: two versions of one class.
// Fresh: never reads a schema. Patterns: names that are patterns. Ordered: registration order
// unlike name order. Their registrations are in StoredClasses.cpp.
using Sample = Stored<1>;
using WriterV1 = Stored<2>;
using ReaderV2 = Stored<3>;
using Fresh = Stored<4>;
using Patterns = Stored<5>;
using Ordered = Stored<6>;
template <> Mise::Binder<Sample>& Sample::StaticBinder();
template <> Mise::Binder<WriterV1>& WriterV1::StaticBinder();
template <> Mise::Binder<ReaderV2>& ReaderV2::StaticBinder();
template <> Mise::Binder<Fresh>& Fresh::StaticBinder();
template <> Mise::Binder<Patterns>& Patterns::StaticBinder();
template <> Mise::Binder<Ordered>& Ordered::StaticBinder();

// Nest: one int property, then, as a parent's extras, a flag byte and when it is 1 one
// polymorphic child. Like a layer, it loads whatever its values' outcome.
class Nest : public Mise::BaseSerializable, public Fields {
public:
    static Mise::Binder<Nest>& StaticBinder();
    bool Save(Mise::IFileIO* io) override;
    bool Load(Mise::IFileIO* io, int version) override;
    bool QueryInterface(const std::type_info& type, void** out) override;
    void Release() override { delete this; }
    Mise::SerializablePtr child;
};

// The binder of whichever stored class the object is; null for an object of none of them.
Mise::IPropertyBinder* BinderOf(Mise::ISerializable& object);

inline void RegisterAll() {
    Mise::RegisterBinders<Sample, WriterV1, ReaderV2, Fresh, Patterns, Ordered, Nest>();
}

using Bytes = TestSupport::RecordBytes;

// Marks the end of a record in a stream: reading it back proves the reader stopped exactly
// at the record's end.
constexpr std::uint32_t EndMark = 0xE0D0C0B0u;

} // namespace BinderTest
