// Class ids, the registry's two lookups and creation of objects by name and by class id.
#include "mise/binder/BinderRegistry.h"
#include "mise/binder/ObjectRecord.h"
#include "tests/mise/binder/BinderFixtures.h"
#include "tests/support/MemoryFileIO.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace BinderTest;
using Mise::ClassId;

TEST(ClassId, NamesAndAliasesHashToTheStoredIds) {
    struct Case {
        std::string name;
        std::uint32_t id;
    } cases[] = {
        {"Layer", 2039024562u}, // the documents' own example
        {"", 0u},
        // 65 + 0x9e3779b9
        {"A", 2654435834u},
        // A byte from 0x80 up is a negative char: 0xffffff82 + 0x9e3779b9, modulo 2^32
        {"\x82", 2654435643u},
        {"AB", 3449073411u},
        {".?AVCMiseKey@@", 3281551610u},
        {"KeyFrame", 382567576u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassId(c.name), c.id) << '"' << c.name << '"';
}

// Two binders, compared by address only.
struct FakeBinders {
    Mise::Binder<Sample>* first = &Sample::StaticBinder();
    Mise::Binder<WriterV1>* second = &WriterV1::StaticBinder();
};

TEST(BinderRegistry, LooksUpByExactNameAndClassIdAndTreatsEmptyEntriesAsAbsent) {
    FakeBinders b;
    Mise::BinderRegistry registry;
    registry.Enter("KeyFrame", b.first);
    registry.Enter(".?AVCMiseKey@@", b.first);
    registry.Enter("Layer", b.second);
    registry.Enter("Empty", nullptr);

    EXPECT_EQ(registry.Find("KeyFrame"), b.first);
    EXPECT_EQ(registry.Find(".?AVCMiseKey@@"), b.first) << "the alias reaches the same binder";
    EXPECT_EQ(registry.Find("keyframe"), nullptr) << "names are exact";
    EXPECT_EQ(registry.Find("Empty"), nullptr);
    EXPECT_EQ(registry.Find("Missing"), nullptr);

    EXPECT_EQ(registry.FindByClassId(ClassId("KeyFrame")), b.first);
    EXPECT_EQ(registry.FindByClassId(ClassId(".?AVCMiseKey@@")), b.first);
    EXPECT_EQ(registry.FindByClassId(2039024562u), b.second);
    EXPECT_EQ(registry.FindByClassId(ClassId("Empty")), nullptr);
    EXPECT_EQ(registry.FindByClassId(ClassId("Missing")), nullptr);

    registry.Enter("Layer", b.first);
    EXPECT_EQ(registry.Find("Layer"), b.first) << "a second entry of a name replaces the first";
    registry.Remove(b.first);
    EXPECT_EQ(registry.Find("KeyFrame"), nullptr);
    EXPECT_EQ(registry.Find("Layer"), nullptr);
    EXPECT_EQ(registry.GetEntries().size(), 1u) << "only the empty entry is left";
}

TEST(BinderRegistry, TheFirstNameInKeyOrderDecidesBetweenCollidingClassIds) {
    // "Ny" and "OA" share a class id.
    ASSERT_EQ(ClassId("Ny"), ClassId("OA"));
    FakeBinders b;
    Mise::BinderRegistry registry;
    registry.Enter("OA", b.second);
    registry.Enter("Ny", b.first);
    EXPECT_EQ(registry.FindByClassId(ClassId("OA")), b.first);
    registry.Enter("Ny", nullptr);
    EXPECT_EQ(registry.FindByClassId(ClassId("OA")), nullptr)
        << "the deciding entry maps to no binder; the later one is not consulted";
}

TEST(BinderRegistry, StoredClassesRegisterUnderNameAndAliasByAnExplicitCall) {
    RegisterAll();
    Mise::IPropertyBinder* binder = Mise::FindBinder("Sample");
    ASSERT_NE(binder, nullptr);
    EXPECT_EQ(binder->GetName(), "Sample");
    EXPECT_EQ(binder->GetTypeInfo(), typeid(Sample));
    EXPECT_EQ(Mise::FindBinder(".?AVSample@@"), binder);
    EXPECT_EQ(Mise::FindBinderByClassId(ClassId(".?AVSample@@")), binder);
    RegisterAll();
    EXPECT_EQ(Mise::FindBinder("Sample"), binder) << "registering again changes nothing";
}

TEST(BinderRegistry, CreatesObjectsByNameAliasAndClassId) {
    RegisterAll();
    int before = LiveObjects();
    {
        Mise::SerializablePtr byName = Mise::CreateByName("Sample");
        Mise::SerializablePtr byAlias = Mise::CreateByName(".?AVSample@@");
        Mise::SerializablePtr byId = Mise::CreateByClassId(ClassId(".?AVSample@@"));
        ASSERT_TRUE(byName && byAlias && byId);
        EXPECT_NE(Mise::QueryAs<Sample>(byId.get()), nullptr);
        EXPECT_EQ(Mise::QueryAs<WriterV1>(byId.get()), nullptr);
        EXPECT_EQ(LiveObjects(), before + 3);
        EXPECT_EQ(Mise::CreateByName("Nothing"), nullptr);
        EXPECT_EQ(Mise::CreateByClassId(ClassId("Nothing")), nullptr);
    }
    EXPECT_EQ(LiveObjects(), before) << "released through Release";
}

TEST(Binder, CreateAndCreateArrayRefuseWhatTheyCannotMake) {
    Mise::Binder<Sample>& binder = Sample::StaticBinder();
    Mise::ISerializable* any = reinterpret_cast<Mise::ISerializable*>(&binder);
    EXPECT_FALSE(binder.Create(static_cast<Mise::ISerializable**>(nullptr)));
    EXPECT_FALSE(binder.Create(static_cast<Sample**>(nullptr)));
    ASSERT_TRUE(binder.Create(&any));
    any->Release();

    std::unique_ptr<Sample[]> array;
    EXPECT_FALSE(binder.CreateArray(array, 0));
    EXPECT_FALSE(binder.CreateArray(array, -3));
    EXPECT_EQ(array, nullptr);
    ASSERT_TRUE(binder.CreateArray(array, 3));
    EXPECT_EQ(array[2].s1, "s1") << "default-constructed";
}

// A class whose constructor fails while the switch is on.
class Fragile : public Mise::BaseSerializable {
public:
    static bool& Fail() {
        static bool fail = false;
        return fail;
    }
    Fragile() {
        if (Fail()) throw std::runtime_error("no");
    }
    bool Save(Mise::IFileIO*) override { return true; }
    bool Load(Mise::IFileIO*, int) override { return true; }
    void Release() override { delete this; }
};

TEST(Binder, AConstructorExceptionIsAFalseAnswerWithNoObject) {
    Mise::Binder<Fragile> binder("Fragile", nullptr, nullptr);
    Fragile::Fail() = true;
    Mise::ISerializable* out = reinterpret_cast<Mise::ISerializable*>(&binder);
    EXPECT_FALSE(binder.Create(&out));
    EXPECT_EQ(out, nullptr);
    std::unique_ptr<Fragile[]> array;
    EXPECT_FALSE(binder.CreateArray(array, 2));
    EXPECT_EQ(Mise::CreateByName("Fragile"), nullptr);

    // A class id read from a document fails the same way, consuming only the id.
    TestSupport::MemoryFileIO io(Bytes().U32(ClassId("Fragile")).U32(EndMark).Get());
    EXPECT_EQ(Mise::ReadObject(&io, 1), nullptr);
    EXPECT_EQ(io.Position(), 4u);
    Fragile::Fail() = false;
    EXPECT_NE(Mise::CreateByName("Fragile"), nullptr);
}

TEST(Binder, ABinderThatGoesAwayLeavesNoEntryBehind) {
    {
        Mise::Binder<Fragile> binder("Passing", ".?AVPassing@@", nullptr);
        EXPECT_EQ(Mise::FindBinder(".?AVPassing@@"), &binder);
    }
    EXPECT_EQ(Mise::FindBinder("Passing"), nullptr);
    EXPECT_EQ(Mise::FindBinder(".?AVPassing@@"), nullptr);
    EXPECT_EQ(Mise::FindBinderByClassId(ClassId("Passing")), nullptr);
}

} // namespace
