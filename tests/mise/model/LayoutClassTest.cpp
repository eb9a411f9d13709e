// The class table of layouts: every layout class is reached by its registered name, by its
// legacy alias and by the class ids of both; other classes are never taken for layouts.
#include "mise/binder/BinderRegistry.h"
#include "mise/binder/ObjectRecord.h"
#include "mise/model/ClassNames.h"
#include "mise/model/KeyFrame.h"
#include "tests/mise/model/ModelFixtures.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using ModelTest::Bytes;
using ModelTest::Live;
using TestSupport::MemoryFileIO;

// RowOf tells table rows apart with a dynamic_cast to this type, so each N has to name a class of
// its own.
template <std::size_t N> using Row = ModelTest::NamedLayout<N>;

// Fixes the length of the index sequence at compile time, so a row added to the table is covered
// without a change here.
constexpr std::size_t Rows = std::size(Mise::LayoutClassNames);

// Index of the row whose class made the layout, or -1.
template <std::size_t... N> int RowOf(const Mise::LayerLayout* layout, std::index_sequence<N...>) {
    // The fold tries every row and does not stop at a match, so a later match would replace an
    // earlier one. A null layout fails each cast and gives -1.
    int row = -1;
    ((dynamic_cast<const Row<N>*>(layout) ? row = int(N) : 0), ...);
    return row;
}

class LayoutClassTest : public ::testing::Test {
protected:
    // The tests look classes up by name and id, so the classes must be registered before a test
    // body runs.
    LayoutClassTest() { ModelTest::RegisterAll(); }
    static int Made(const Mise::LayoutPtr& layout) {
        return RowOf(layout.get(), std::make_index_sequence<Rows>());
    }
};

TEST_F(LayoutClassTest, EveryNameAndAliasCreatesItsLayout) {
    for (std::size_t row = 0; row < Rows; ++row) {
        const Mise::ClassNames& names = Mise::LayoutClassNames[row];
        std::vector<std::string_view> all{names.name};
        // A row without an alias has an empty one, which must be skipped: the empty name creates
        // no layout, as a later test expects.
        if (!names.alias.empty()) all.push_back(names.alias);
        for (std::string_view name : all) {
            SCOPED_TRACE(std::string(name));
            EXPECT_EQ(Made(Mise::CreateLayoutByName(name)), int(row));
            // A child record carrying the class id of the name reads as that layout.
            Mise::KeyFrame key;
            // The record of a key frame without a layout ends with a zero flag. Setting that byte
            // to 1 announces a child, which is then appended as its class id and a schema of its
            // own with no properties (1, then a count of 0).
            auto record = ModelTest::Saved(key);
            record.back() = 1;
            MemoryFileIO io(Bytes().Append(record).U32(Mise::ClassId(name)).U8(1).U32(0).Get());
            ASSERT_TRUE(key.Load(&io, 1));
            EXPECT_EQ(Made(key.layout), int(row));
        }
    }
}

TEST_F(LayoutClassTest, NamesAreDistinctAndNewRecordsCarryTheRegisteredName) {
    for (std::size_t a = 0; a < Rows; ++a) {
        const Mise::ClassNames& names = Mise::LayoutClassNames[a];
        EXPECT_EQ(Mise::FindBinder(names.name)->GetName(), names.name);
        for (std::size_t b = a + 1; b < Rows; ++b) {
            const Mise::ClassNames& other = Mise::LayoutClassNames[b];
            EXPECT_NE(Mise::ClassId(names.name), Mise::ClassId(other.name));
            EXPECT_NE(names.name, other.alias);
            // Two rows without aliases would both hold an empty string and compare equal, so only
            // a real alias is compared.
            if (!names.alias.empty()) {
                EXPECT_NE(names.alias, other.alias);
            }
        }
    }
}

TEST_F(LayoutClassTest, GameRenderLayoutAnswersToBothItsNames) {
    EXPECT_EQ(Mise::Names::TarnRenderLayout.name, "TarnRenderLayout");
    EXPECT_EQ(Mise::Names::TarnRenderLayout.alias, "Tarn::Render1");
    Mise::LayoutPtr byName = Mise::CreateLayoutByName("TarnRenderLayout");
    Mise::LayoutPtr byAlias = Mise::CreateLayoutByName("Tarn::Render1");
    ASSERT_NE(byName, nullptr);
    ASSERT_NE(byAlias, nullptr);
    const Mise::LayerLayout& one = *byName;
    const Mise::LayerLayout& other = *byAlias;
    // Through a reference to a polymorphic object typeid gives the class it was created as, not
    // the declared LayerLayout.
    EXPECT_EQ(typeid(one), typeid(other));
    EXPECT_EQ(byName->GetBinder()->GetName(), "TarnRenderLayout");
}

TEST_F(LayoutClassTest, OtherClassesAndUnknownNamesGiveNoLayout) {
    const int live = Live();
    // The list mixes the names of classes that are no layouts, a name for nothing, the empty name
    // and a registered name in lower case, since case counts.
    for (const char* name : {"NotALayout", "KeyFrame", "Nothing", "", "tarnrenderlayout"}) {
        EXPECT_EQ(Mise::CreateLayoutByName(name), nullptr) << name;
        // An object created and then turned down must be gone again, so the count may not move.
        EXPECT_EQ(Live(), live) << name;
    }
    EXPECT_EQ(Mise::AdoptLayout(Mise::SerializablePtr()), nullptr);
    // The cast picks the overload that takes a raw layout pointer; the line above covers the one
    // for a serializable.
    EXPECT_EQ(Mise::AdoptLayout(static_cast<Mise::LayerLayout*>(nullptr)), nullptr);
}

TEST_F(LayoutClassTest, LayoutGoesWithItsLastHolder) {
    const int live = Live();
    // The adopted layout is shared by both pointers: dropping the first leaves it alive, dropping
    // the second destroys it.
    Mise::LayoutPtr layout = Mise::AdoptLayout(new ModelTest::TestLayout());
    Mise::LayoutPtr second = layout;
    layout.reset();
    EXPECT_EQ(Live(), live + 1);
    second.reset();
    EXPECT_EQ(Live(), live);
}

TEST_F(LayoutClassTest, LayoutWithoutOwnerHasNoLayerAndRefusesAnEmptyOne) {
    ModelTest::TestLayout layout;
    EXPECT_EQ(layout.GetLayer(), nullptr);
    // A null layer is refused with an error code rather than taken as a request to detach.
    EXPECT_EQ(layout.SetLayer(nullptr), port::d3d9::E_FAIL);
    EXPECT_EQ(layout.GetLayer(), nullptr);
}

} // namespace
