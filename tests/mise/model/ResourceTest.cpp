// The reference count resources share with their owner, their holders and counting script
// instances; binding into script tables; the resource record.
#include "mise/binder/BinderRegistry.h"
#include "mise/binder/ObjectRecord.h"
#include "tests/mise/model/ModelFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace {

using ModelTest::Bytes;
using ModelTest::Live;
using ModelTest::Saved;
using ModelTest::TestResource;
using TestSupport::MemoryFileIO;

// Takes a test resource through creation, sharing, script binding, saving, loading and cloning,
// and judges the outcome by the number of live resources. The fixture notes that number before a
// test body runs; a leak or an early deletion then shows as a difference from it. A new resource
// stands on its owner's count alone, and tests add smart pointers or script instances and let them
// go in chosen orders. TearDown closes the VM before the final check, because instances left in
// its tables can still hold a resource.
class ResourceTest : public ModelTest::VMTest {
protected:
    ResourceTest() : base(Live()) {}
    ~ResourceTest() override = default;
    void TearDown() override {
        // Counting instances still in the root table go with the VM; what is left after that
        // has leaked.
        sq_close(vm);
        // A new VM takes the closed one's place, so vm does not dangle for whatever runs after
        // this body.
        vm = sq_open(1024);
        EXPECT_EQ(Live(), base);
    }

    // A resource owned as a document owns it: the owner's count only.
    TestResource* Make() { return new TestResource(); }

    // Live resources before the test body. Tests compare with this instead of zero, so one left
    // behind by an earlier test does not fail the later ones.
    int base;
};

TEST_F(ResourceTest, FreshResourceGoesWithItsOwnersRelease) {
    // With nobody else holding the resource, either call deletes it at once, so r must not be
    // touched after the branch.
    for (bool throughRelease : {false, true}) {
        TestResource* r = Make();
        EXPECT_EQ(Live(), base + 1);
        if (throughRelease)
            r->Release();
        else
            r->ReleaseSelf();
        EXPECT_EQ(Live(), base);
    }
}

TEST_F(ResourceTest, OwnerReleaseIsDroppedOnlyOnce) {
    TestResource* r = Make();
    // This second holder keeps r valid through the three releases below. Only the first of them
    // drops a count: two holders become one, and the repeats leave the holder's count at 1.
    Mise::ResourcePtr holder = r->Self();
    r->ReleaseSelf();
    r->ReleaseSelf();
    r->Release();
    EXPECT_EQ(Live(), base + 1);
    EXPECT_EQ(holder.use_count(), 1);
    holder.reset();
    EXPECT_EQ(Live(), base);
}

// Owner, a document's list and a counting script instance let go in every order: the resource
// lives until the last of them and goes exactly once.
TEST_F(ResourceTest, EveryReleaseOrderDeletesOnceAtTheLast) {
    enum Holder { Owner, List, Script };
    // next_permutation visits all orders only when it starts from the sorted one. The enumerators
    // are 0, 1 and 2, so the loop runs six times and ends when the order wraps round.
    std::array<Holder, 3> order{Owner, List, Script};
    do {
        TestResource* r = Make();
        std::vector<Mise::ResourcePtr> list{r->Self()};
        Sqrat::RootTable root(vm);
        ASSERT_EQ(r->AddToTable(root, "res"), 0);
        EXPECT_EQ(r->CountingInstances(), 1);
        for (std::size_t step = 0; step < order.size(); ++step) {
            EXPECT_EQ(Live(), base + 1) << "before step " << step;
            switch (order[step]) {
            case Owner:
                r->ReleaseSelf();
                break;
            case List:
                list.clear();
                break;
            case Script:
                // The slot is the last reference to the instance. Squirrel counts references, so
                // the delete destroys the instance here and not at some later collection.
                ASSERT_EQ(Run("delete ::res;"), "");
                break;
            }
        }
        EXPECT_EQ(Live(), base) << order[0] << order[1] << order[2];
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(ResourceTest, InstancesHoldOneCountTogetherUntilTheLastGoes) {
    TestResource* r = Make();
    Sqrat::RootTable root(vm);
    ASSERT_EQ(r->AddToTable(root, "a"), 0);
    ASSERT_EQ(r->AddToTable(root, "b"), 0);
    // Assigning to kept adds a reference to the same instance and makes no new one. After the
    // delete there are still two instances, the one in kept and the one in b.
    ASSERT_EQ(Run("::kept <- ::a; delete ::a;"), "");
    EXPECT_EQ(r->CountingInstances(), 2);
    r->ReleaseSelf();
    ASSERT_EQ(Run("delete ::b;"), "");
    EXPECT_EQ(Live(), base + 1);
    EXPECT_EQ(r->CountingInstances(), 1);
    ASSERT_EQ(Run("delete ::kept;"), "");
    EXPECT_EQ(Live(), base);
}

TEST_F(ResourceTest, ClosingTheVMDropsTheScriptsCounts) {
    HSQUIRRELVM other = sq_open(1024);
    TestResource* r = Make();
    ASSERT_EQ(r->AddToTable(Sqrat::RootTable(other), "res"), 0);
    r->ReleaseSelf();
    EXPECT_EQ(Live(), base + 1);
    sq_close(other);
    EXPECT_EQ(Live(), base);
}

TEST_F(ResourceTest, CopyHandedToAScriptCounts) {
    TestResource* r = Make();
    ASSERT_EQ(r->RegisterClass(vm), 0);
    // Despite the name, the pushed instance counts on r itself. The stack slot is its one
    // reference, so the pop below ends both the instance and the resource.
    Sqrat::ClassType<TestResource>::PushCopy(vm, *r);
    EXPECT_EQ(r->CountingInstances(), 1);
    r->ReleaseSelf();
    EXPECT_EQ(Live(), base + 1);
    sq_pop(vm, 1);
    EXPECT_EQ(Live(), base);
}

TEST_F(ResourceTest, AddToTableNamesTheSlot) {
    struct Case {
        const char* name;
        const char* stName;
        const char* slot;
    };
    const Case cases[] = {
        {"given", "Resource#", "given"},
        {"", "Resource#", "Resource#"},
        {nullptr, "Resource#", "Resource#"},
        {nullptr, "title", "title"},
    };
    for (const Case& c : cases) {
        TestResource* r = Make();
        r->stName = c.stName;
        r->payload = 41;
        Sqrat::Table table = NewTable();
        // A non-empty name wins, and null or empty falls back to stName. The table must then hold
        // exactly one slot.
        ASSERT_EQ(r->AddToTable(table, c.name), 0);
        EXPECT_EQ(table.GetSize(), 1);
        EXPECT_EQ(table.GetSlot(c.slot).GetType(), OT_INSTANCE) << c.slot;
        r->ReleaseSelf();
        table = Sqrat::Table();
        EXPECT_EQ(Live(), base) << c.slot;
    }
}

TEST_F(ResourceTest, SetToTableBindsWithoutACount) {
    TestResource* r = Make();
    r->payload = 5;
    Sqrat::RootTable root(vm);
    // The cast gives both list elements the type const char*, without which the list's type could
    // not be deduced. Unlike AddToTable, SetToTable has no fallback name and fails for both.
    for (const char* name : {"", static_cast<const char*>(nullptr)})
        EXPECT_EQ(r->SetToTable(root, name), port::d3d9::E_FAIL);
    ASSERT_EQ(r->SetToTable(root, "plain"), 0);
    EXPECT_EQ(r->CountingInstances(), 0);
    ASSERT_EQ(Run("::seen <- ::plain.payload; ::plain.payload = 6;"), "");
    EXPECT_EQ(Global<int>("seen"), 5);
    EXPECT_EQ(r->payload, 6);
    // Such an instance relies on other holders: it goes before the resource does.
    ASSERT_EQ(Run("delete ::plain;"), "");
    EXPECT_EQ(Live(), base + 1);
    r->ReleaseSelf();
    EXPECT_EQ(Live(), base);
}

TEST_F(ResourceTest, PushInstanceDoesNotCount) {
    TestResource* r = Make();
    const SQInteger top = sq_gettop(vm);
    EXPECT_EQ(r->PushInstance(vm), 1);
    EXPECT_EQ(sq_gettop(vm), top + 1);
    EXPECT_EQ(r->CountingInstances(), 0);
    // The uncounted instance leaves the stack before the resource is released, as it would
    // otherwise outlive what it points to.
    sq_settop(vm, top);
    EXPECT_EQ(r->PushInstance(nullptr), 0);
    r->ReleaseSelf();
}

TEST_F(ResourceTest, BindingFailuresBindNothingAndCountNothing) {
    TestResource* r = Make();
    EXPECT_EQ(r->RegisterClass(nullptr), port::d3d9::E_INVALIDARG);
    Sqrat::Object noVM;
    EXPECT_EQ(r->AddToTable(noVM, "x"), port::d3d9::E_FAIL);
    EXPECT_EQ(r->SetToTable(noVM, "x"), port::d3d9::E_FAIL);
    // Not a table: the counting instance made for it goes again at once.
    sq_pushinteger(vm, 3);
    Sqrat::Object number = Sqrat::Object::FromStack(vm, -1);
    sq_pop(vm, 1);
    EXPECT_EQ(r->AddToTable(number, "x"), port::d3d9::E_FAIL);
    EXPECT_EQ(r->CountingInstances(), 0);
    r->ReleaseSelf();
    EXPECT_EQ(Live(), base);
}

TEST_F(ResourceTest, ScriptsCannotConstructResources) {
    TestResource* r = Make();
    ASSERT_EQ(r->RegisterClass(vm), 0);
    EXPECT_NE(Run("::made <- TestResource();"), "");
    r->ReleaseSelf();
}

TEST_F(ResourceTest, RecordRoundTripsEmptyNamesAsEmpty) {
    for (const char* name : {"title", ""}) {
        TestResource* r = Make();
        r->resourceID = 9;
        r->stName = name;
        r->payload = -4;
        MemoryFileIO io(Saved(*r));
        r->ReleaseSelf();
        TestResource* back = Make();
        ASSERT_TRUE(back->Load(&io, 1));
        EXPECT_EQ(back->resourceID, 9);
        EXPECT_EQ(back->stName, name);
        EXPECT_EQ(back->payload, -4);
        back->ReleaseSelf();
    }
}

TEST_F(ResourceTest, FailedReadObjectReleasesTheResourceOnce) {
    TestResource* r = Make();
    const auto whole = Bytes().U32(Mise::ClassId("TestResource")).Append(Saved(*r)).Get();
    r->ReleaseSelf();
    // The first four bytes are the class id, so the shortest cut still names a class and the
    // failure comes while its record is read. Each longer cut stops at a later byte, up to one
    // short of the whole.
    for (std::size_t cut = 4; cut < whole.size(); ++cut) {
        MemoryFileIO io(std::vector<std::uint8_t>(whole.begin(), whole.begin() + long(cut)));
        EXPECT_EQ(Mise::ReadObject(&io, 1), nullptr) << cut;
        EXPECT_EQ(Live(), base) << cut;
    }
    MemoryFileIO io(whole);
    Mise::SerializablePtr object = Mise::ReadObject(&io, 1);
    ASSERT_NE(object, nullptr);
    object.reset();
    EXPECT_EQ(Live(), base);
}

TEST_F(ResourceTest, AnswersItsKindButNeverTheBases) {
    TestResource* r = Make();
    void* out = nullptr;
    EXPECT_TRUE(r->QueryInterface(typeid(TestResource), &out));
    EXPECT_EQ(out, r);
    for (const std::type_info* type :
         {&typeid(Mise::Resource), &typeid(Mise::BaseSerializable), &typeid(Mise::ISerializable)}) {
        // Starting from a non-null value proves that a refused query writes null and does not
        // merely leave the pointer alone.
        out = r;
        EXPECT_FALSE(r->QueryInterface(*type, &out)) << type->name();
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_FALSE(r->QueryInterface(typeid(TestResource), nullptr));
    r->ReleaseSelf();
}

TEST_F(ResourceTest, CloneIsIndependentWithItsOwnCount) {
    TestResource* r = Make();
    r->resourceID = 3;
    r->stName = "source";
    r->payload = 8;
    Mise::ResourcePtr copy = r->Clone();
    ASSERT_NE(copy, nullptr);
    auto* clone = static_cast<TestResource*>(copy.get());
    EXPECT_NE(clone, r);
    EXPECT_EQ(clone->resourceID, 3);
    EXPECT_EQ(clone->stName, "source");
    EXPECT_EQ(clone->payload, 8);
    r->ReleaseSelf();
    EXPECT_EQ(Live(), base + 1);
    // The clone has an owner's count of its own besides the returned pointer. Dropping it leaves
    // the clone alive until copy is reset.
    clone->ReleaseSelf();
    EXPECT_EQ(Live(), base + 1);
    copy.reset();
    EXPECT_EQ(Live(), base);
}

} // namespace
