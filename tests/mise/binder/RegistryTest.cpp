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

// The fixed ids pin the hash down to single bytes, because stored records carry these numbers. For
// "AB", h is 2654435834 after 'A', and h ^ ('B' + 0x9e3779b9 + (h << 6) + (h >> 2)) modulo 2^32
// gives 3449073411. Taking "\x82" as an unsigned char would give 2654435899 instead.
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

// A binder that is only ever compared by address.
class FakeBinder : public Mise::IPropertyBinder {
public:
    const std::type_info& GetTypeInfo() const override { return typeid(FakeBinder); }
    const std::string& GetName() const override { return name; }
    bool ReadSchema(Mise::IFileIO*, bool) override { return false; }
    bool WriteSchema(Mise::IFileIO*, bool) override { return false; }
    std::vector<Mise::SchemaEntry> GetSchemaEntries() const override { return {}; }
    bool Create(Mise::ISerializable**) override { return false; }
    bool ToString(Mise::ISerializable*, std::string_view, std::string&) override { return false; }
    bool FromString(Mise::ISerializable*, std::string_view, const std::string&) override {
        return false;
    }
    // Set after construction, because the test makes its binders as a vector of
    // default-constructed elements.
    std::string name;
};

TEST(ClassId, EveryDocumentClassIsFoundByTheIdOfItsNameAndOfItsLegacyAlias) {
    // The registered names and legacy aliases of the document classes, with the ids that
    // stored child records carry for them.
    struct Row {
        const char* name;
        std::uint32_t id;
        // Null for a class without a legacy alias; aliasId is then 0 and goes unchecked.
        const char* alias;
        std::uint32_t aliasId;
    } rows[] = {
        {"MiseData", 1590480049u, ".?AVCMise@@", 1336966128u},
        {"Layer", 2039024562u, ".?AVCMiseLayer@@", 355455468u},
        {"Script", 3318461927u, ".?AVCMiseScript@@", 703963641u},
        {"TimeLine", 1377679776u, ".?AVCMiseTimeLine@@", 3487450844u},
        {"KeyFrame", 382567576u, ".?AVCMiseKey@@", 3281551610u},
        {"TextureResourceInfo", 618971354u, ".?AVTextureResourceInfo@@", 3362402166u},
        {"ImageResource", 1153493344u, ".?AVCMiseResource2D@@", 3021334129u},
        {"RenderTarget", 2360660928u, ".?AVCMiseRenderTarget@@", 2742158417u},
        {"ChipResource", 4108395781u, ".?AVCMiseResourceChip@@", 3575972863u},
        {"MiseFileResourceInfo", 3176189294u, ".?AVMiseFileResourceInfo@@", 1533605923u},
        {"MiseFileResource", 1419404146u, ".?AVCMiseFileResource@@", 147555110u},
        {"IFSResourceInfo", 1512733897u, ".?AVIFSResourceInfo@@", 4288455656u},
        {"IFSMeshResource", 2309689454u, nullptr, 0},
        {"BitmapFontResource", 2665317434u, nullptr, 0},
        {"Physics2DWorldResource", 1751660722u, ".?AVCPhysics2DWorldResource@@", 4162119398u},
        {"StringLayout", 2778149531u, ".?AVCStringLayout@@", 2657705287u},
        {"SpriteLayout", 3168078964u, ".?AVC2DLayout@@", 1700582832u},
        {"Map2DLayout", 2191791663u, ".?AVC2DMapLayout@@", 3385482272u},
        {"IFSMeshLayout", 3149155769u, nullptr, 0},
        {"MiseLayout", 3406347323u, ".?AVCMiseLayout@@", 884542671u},
        {"ReservedLayout", 3973574523u, ".?AVCReservedLayout@@", 1626311128u},
        {"TarnRenderLayout", 2842503041u, "Tarn::Render1", 4177081796u},
    };
    // Sized once and not grown later: the registry hands back the addresses of these elements, and
    // a reallocation would change them. Declared before the registry, the vector also outlives it.
    std::vector<FakeBinder> binders(std::size(rows));
    Mise::BinderRegistry registry;
    // Every name and alias goes in before the first lookup, so two of them sharing a class id
    // would show up below as a wrong binder for one of the rows.
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        binders[i].name = rows[i].name;
        registry.Enter(rows[i].name, &binders[i]);
        if (rows[i].alias) registry.Enter(rows[i].alias, &binders[i]);
    }
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(ClassId(r.name), r.id) << r.name;
        EXPECT_EQ(registry.Find(r.name), &binders[i]) << r.name;
        EXPECT_EQ(registry.FindByClassId(r.id), &binders[i]) << r.name;
        if (!r.alias) continue;
        EXPECT_EQ(ClassId(r.alias), r.aliasId) << r.alias;
        EXPECT_EQ(registry.Find(r.alias), &binders[i]) << r.alias;
        EXPECT_EQ(registry.FindByClassId(r.aliasId), &binders[i]) << r.alias;
    }
}

// Two binders, compared by address only.
struct FakeBinders {
    // Both pointers lead to function-local statics, which last until the program ends, so a test's
    // registry can hold them without owning them.
    Mise::Binder<Sample>* first = &Sample::StaticBinder();
    Mise::Binder<WriterV1>* second = &WriterV1::StaticBinder();
};

TEST(BinderRegistry, LooksUpByExactNameAndClassIdAndTreatsEmptyEntriesAsAbsent) {
    FakeBinders b;
    Mise::BinderRegistry registry;
    registry.Enter("KeyFrame", b.first);
    registry.Enter(".?AVCMiseKey@@", b.first);
    registry.Enter("Layer", b.second);
    // A null binder still makes an entry. Lookups answer it like a missing name, and the
    // difference shows only in GetEntries at the end.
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

    // From here "KeyFrame", its alias and "Layer" all map to b.first, so the single Remove below
    // has to drop three entries.
    registry.Enter("Layer", b.first);
    EXPECT_EQ(registry.Find("Layer"), b.first) << "a second entry of a name replaces the first";
    // Remove goes by binder, not by name, and erases the entries instead of setting them to null:
    // of four entries one is left.
    registry.Remove(b.first);
    EXPECT_EQ(registry.Find("KeyFrame"), nullptr);
    EXPECT_EQ(registry.Find("Layer"), nullptr);
    EXPECT_EQ(registry.GetEntries().size(), 1u) << "only the empty entry is left";
}

// Both names hash to 3449069684. 'N' sorts before 'O', so "Ny" decides although "OA" is entered
// first; the order of the Enter calls plays no part.
TEST(BinderRegistry, TheFirstNameInKeyOrderDecidesBetweenCollidingClassIds) {
    // "Ny" and "OA" share a class id.
    ASSERT_EQ(ClassId("Ny"), ClassId("OA"));
    FakeBinders b;
    Mise::BinderRegistry registry;
    registry.Enter("OA", b.second);
    registry.Enter("Ny", b.first);
    EXPECT_EQ(registry.FindByClassId(ClassId("OA")), b.first);
    // Entering null keeps "Ny" in its place in the key order, so it still decides the shared id
    // and hides "OA".
    registry.Enter("Ny", nullptr);
    EXPECT_EQ(registry.FindByClassId(ClassId("OA")), nullptr)
        << "the deciding entry maps to no binder; the later one is not consulted";
    // Remove finds entries by their binder, so "Ny" has to map to b.first again before it can be
    // removed. Had Remove merely nulled the entry, the next lookup would give null, as above.
    registry.Enter("Ny", b.first);
    registry.Remove(b.first);
    EXPECT_EQ(registry.FindByClassId(ClassId("OA")), b.second) << "with Ny gone, OA decides";
    // The answer for an id has to follow later changes, even after that id has already been looked
    // up.
    registry.Enter("Ny", b.first);
    EXPECT_EQ(registry.FindByClassId(ClassId("OA")), b.first) << "Ny comes first again";
}

TEST(BinderRegistry, StoredClassesRegisterUnderNameAndAliasByAnExplicitCall) {
    // The binders of these classes are built at the first StaticBinder call, and building a binder
    // is what enters it. Each test that needs them makes this call itself, so the tests can run in
    // any order.
    RegisterAll();
    Mise::IPropertyBinder* binder = Mise::FindBinder("Sample");
    ASSERT_NE(binder, nullptr);
    EXPECT_EQ(binder->GetName(), "Sample");
    EXPECT_EQ(binder->GetTypeInfo(), typeid(Sample));
    EXPECT_EQ(Mise::FindBinder(".?AVSample@@"), binder);
    EXPECT_EQ(Mise::FindBinderByClassId(ClassId(".?AVSample@@")), binder);
    // The binder is a static that is built once, so its address must be the same after a second
    // call.
    RegisterAll();
    EXPECT_EQ(Mise::FindBinder("Sample"), binder) << "registering again changes nothing";
}

TEST(BinderRegistry, CreatesObjectsByNameAliasAndClassId) {
    RegisterAll();
    // Taken as a base so that the checks count only the objects made here, whatever else is alive.
    int before = LiveObjects();
    {
        Mise::SerializablePtr byName = Mise::CreateByName("Sample");
        Mise::SerializablePtr byAlias = Mise::CreateByName(".?AVSample@@");
        Mise::SerializablePtr byId = Mise::CreateByClassId(ClassId(".?AVSample@@"));
        ASSERT_TRUE(byName && byAlias && byId);
        // The two queries show that the id led to the right class: the object answers for Sample
        // and not for WriterV1.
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
    // A non-null filler that points to no such object. Create has to replace it before Release may
    // be called through it.
    Mise::ISerializable* any = reinterpret_cast<Mise::ISerializable*>(&binder);
    // The casts choose between the two overloads of Create; a bare nullptr would be ambiguous.
    EXPECT_FALSE(binder.Create(static_cast<Mise::ISerializable**>(nullptr)));
    EXPECT_FALSE(binder.Create(static_cast<Sample**>(nullptr)));
    ASSERT_TRUE(binder.Create(&any));
    // Create hands out a raw pointer, so the caller has to release the object itself.
    any->Release();

    std::unique_ptr<Sample[]> array;
    EXPECT_FALSE(binder.CreateArray(array, 0));
    // The count is signed, and a negative one is refused before it can become a huge unsigned
    // size. A refusal leaves the array pointer null.
    EXPECT_FALSE(binder.CreateArray(array, -3));
    EXPECT_EQ(array, nullptr);
    ASSERT_TRUE(binder.CreateArray(array, 3));
    EXPECT_EQ(array[2].s1, "s1") << "default-constructed";
}

// A class whose constructor fails while the switch is on.
class Fragile : public Mise::BaseSerializable {
public:
    // One switch for the whole program, off at first. A test that turns it on has to turn it off
    // again, or later Fragile objects fail too.
    static bool& Fail() {
        static bool fail = false;
        return fail;
    }
    Fragile() {
        if (Fail()) throw std::runtime_error("no");
    }
    bool Save(Mise::IFileIO*) override { return true; }
    bool Load(Mise::IFileIO*, int) override { return true; }
    // Objects must come from a single new; elements of an array belong to their unique_ptr and
    // must not be released this way.
    void Release() override { delete this; }
};

TEST(Binder, AConstructorExceptionIsAFalseAnswerWithNoObject) {
    // Building the binder also enters "Fragile" in the shared registry for as long as this local
    // lives, which lets CreateByName and ReadObject reach it below.
    Mise::Binder<Fragile> binder("Fragile", nullptr, nullptr);
    Fragile::Fail() = true;
    // Starts out non-null, so a null afterwards proves that the failed Create cleared it.
    Mise::ISerializable* out = reinterpret_cast<Mise::ISerializable*>(&binder);
    EXPECT_FALSE(binder.Create(&out));
    EXPECT_EQ(out, nullptr);
    std::unique_ptr<Fragile[]> array;
    EXPECT_FALSE(binder.CreateArray(array, 2));
    EXPECT_EQ(Mise::CreateByName("Fragile"), nullptr);

    // A class id read from a document fails the same way, consuming only the id.
    TestSupport::MemoryFileIO io(Bytes().U32(ClassId("Fragile")).U32(EndMark).Get());
    EXPECT_EQ(Mise::ReadObject(&io, 1), nullptr);
    // The id takes bytes 0 to 3; the end mark behind it is still unread.
    EXPECT_EQ(io.Position(), 4u);
    Fragile::Fail() = false;
    // Success with the switch off shows that the name was registered all along, so the null above
    // came from the exception and not from an unknown name.
    EXPECT_NE(Mise::CreateByName("Fragile"), nullptr);
}

TEST(Binder, ABinderThatGoesAwayLeavesNoEntryBehind) {
    {
        // The inner scope ends the binder's life before the lookups below. Its destructor has to
        // take out both name and alias, or the registry would keep pointers to a dead object.
        Mise::Binder<Fragile> binder("Passing", ".?AVPassing@@", nullptr);
        EXPECT_EQ(Mise::FindBinder(".?AVPassing@@"), &binder);
    }
    EXPECT_EQ(Mise::FindBinder("Passing"), nullptr);
    EXPECT_EQ(Mise::FindBinder(".?AVPassing@@"), nullptr);
    EXPECT_EQ(Mise::FindBinderByClassId(ClassId("Passing")), nullptr);
}

} // namespace
