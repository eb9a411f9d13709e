/*
 * Defines what the test classes store: each StaticBinder builds its binder once, on the first
 * call, and the lambda passed to it ties stored names to members of Fields. The classes reuse the
 * same members under different names and orders, which makes their records differ. Nest also
 * writes a child object behind its own record, and BinderOf finds the binder that names the
 * child's class.
 */
#include "tests/mise/binder/BinderFixtures.h"

namespace BinderTest {

using Mise::TypeCode;

template <> Mise::Binder<Sample>& Sample::StaticBinder() {
    static Mise::Binder<Sample> binder("Sample", ".?AVSample@@", [](auto& t) {
        t.AddValue("int", &Fields::i1);
        t.AddValue("float", &Fields::f1);
        t.AddValue("bool", &Fields::b1);
        t.AddValue("string", &Fields::s1);
        t.AddValue("ulong", &Fields::u1);
        // The type code is given by hand here, while the values above leave it to the member. The
        // word template is needed because the type of t depends on the lambda's auto parameter.
        t.template AddValue<TypeCode::Long>("long", &Fields::l1);
    });
    return binder;
}

template <> Mise::Binder<WriterV1>& WriterV1::StaticBinder() {
    static Mise::Binder<WriterV1> binder("WriterV1", nullptr, [](auto& t) {
        t.AddValue("a", &Fields::i1);
        t.AddValue("b", &Fields::s1);
        t.AddValue("c", &Fields::f1);
        t.AddValue("visible", &Fields::i2);
        t.AddValue("z", &Fields::u1);
    });
    return binder;
}

// Compared with WriterV1, "b" keeps its member, "visible" moves from i2 to b1, "d" is new, and
// "a", "c" and "z" are gone.
template <> Mise::Binder<ReaderV2>& ReaderV2::StaticBinder() {
    static Mise::Binder<ReaderV2> binder("ReaderV2", nullptr, [](auto& t) {
        t.AddValue("b", &Fields::s1);
        t.AddValue("d", &Fields::i1);
        t.AddValue("visible", &Fields::b1);
    });
    return binder;
}

template <> Mise::Binder<Fresh>& Fresh::StaticBinder() {
    static Mise::Binder<Fresh> binder("Fresh", nullptr, [](auto& t) {
        t.AddValue("b", &Fields::s1);
        t.AddValue("a", &Fields::i1);
    });
    return binder;
}

template <> Mise::Binder<Patterns>& Patterns::StaticBinder() {
    static Mise::Binder<Patterns> binder("Patterns", nullptr, [](auto& t) {
        t.AddValue("roll.x", &Fields::f1);
        t.AddValue("cor_x", &Fields::f2);
        t.AddValue("layerID", &Fields::i1);
        // Read as a regular expression, "a.c" would also match "abc" below, and "bad(" would not
        // be valid; as plain names they are three separate values.
        t.AddValue("a.c", &Fields::i2);
        t.AddValue("abc", &Fields::u1);
        t.template AddValue<TypeCode::Long>("bad(", &Fields::l1);
    });
    return binder;
}

template <> Mise::Binder<Ordered>& Ordered::StaticBinder() {
    static Mise::Binder<Ordered> binder("Ordered", nullptr, [](auto& t) {
        t.AddValue("visible", &Fields::b1);
        t.AddValue("dst_x", &Fields::f1);
        t.AddValue("debugOnly", &Fields::b2);
        t.AddValue("st_text", &Fields::s2);
        t.AddValue("stName", &Fields::s1);
    });
    return binder;
}

Mise::Binder<Nest>& Nest::StaticBinder() {
    static Mise::Binder<Nest> binder("Nest", nullptr,
                                     [](auto& t) { t.AddValue("i", &Fields::i1); });
    return binder;
}

// The layout is the own record, one byte 0 or 1, then the child's record if the byte is 1. Load
// must read in the same order.
bool Nest::Save(Mise::IFileIO* io) {
    if (!StaticBinder().SaveRecord(this, io) || !Mise::WriteU8(io, child ? 1 : 0)) return false;
    if (!child) return true;
    // The child's record goes under its own class id: under another, it reads back as that class.
    Mise::IPropertyBinder* binder = BinderOf(*child);
    // A child whose class is not listed in BinderOf makes Save fail, with the record and the byte
    // already written.
    return binder && Mise::WriteObject(io, *binder, *child);
}

bool Nest::Load(Mise::IFileIO* io, int version) {
    std::uint8_t hasChild = 0;
    if (!StaticBinder().LoadRecord(this, io) || !Mise::ReadU8(io, hasChild)) return false;
    // 0 means no child and is a success; any other value except 1, such as 2, fails the load.
    if (hasChild != 1) return hasChild == 0;
    child = Mise::ReadObject(io, version);
    // The byte promised a child, so an object that cannot be read fails the whole load.
    return child != nullptr;
}

bool Nest::QueryInterface(const std::type_info& type, void** out) {
    if (!out) return false;
    if (type == typeid(Nest)) {
        *out = this;
        return true;
    }
    return BaseSerializable::QueryInterface(type, out);
}

// The fold runs from left to right and the first class that the object answers for wins; later
// ones are not queried. No match gives null.
template <class... Classes> Mise::IPropertyBinder* BinderAmong(Mise::ISerializable& object) {
    Mise::IPropertyBinder* binder = nullptr;
    ((binder =
          binder ? binder : (Mise::QueryAs<Classes>(&object) ? &Classes::StaticBinder() : nullptr)),
     ...);
    return binder;
}

// A new class has to be added to this list before it can be saved as a child of Nest.
Mise::IPropertyBinder* BinderOf(Mise::ISerializable& object) {
    return BinderAmong<Sample, WriterV1, ReaderV2, Fresh, Patterns, Ordered, Nest>(object);
}

} // namespace BinderTest
