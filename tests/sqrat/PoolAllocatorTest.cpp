// Pooled allocators: engine objects shared between script instances and native owners live as
// long as any of them; small values live exactly as long as their instance and come from a pool
// that grows by doubling blocks.
#include "sqrat/SharedPoolAllocator.h"
#include "sqrat/sqrat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

void PoolQuiet(HSQUIRRELVM, const SQChar*, ...) {}

// Each test gets a new VM, but Engine's static members belong to the whole process, so tests that
// count objects reset alive first.
class PoolTest : public ::testing::Test {
protected:
    PoolTest() {
        vm = sq_open(1024);
        sq_setprintfunc(vm, PoolQuiet, PoolQuiet);
        Sqrat::DefaultVM::Set(vm);
    }
    ~PoolTest() override {
        Sqrat::DefaultVM::Set(nullptr);
        sq_close(vm);
    }
    std::string Run(const std::string& src) {
        Sqrat::Script script(vm);
        std::string err;
        if (!script.CompileString(src, err, "test")) return "compile: " + err;
        if (!script.Run(err)) return err;
        return "";
    }
    template <class T> T Global(const char* name) {
        return Sqrat::RootTable(vm).GetSlot(name).Cast<T>();
    }

    HSQUIRRELVM vm;
};

// -----------------------------------------------------------------------------------------
// Shared pool.

struct Engine : std::enable_shared_from_this<Engine> {
    // Atomic because one test creates and destroys objects on two threads at once.
    static inline std::atomic<int> alive{0};
    static inline std::shared_ptr<Engine> kept;
    // Receives the VM and not converted arguments. Index 1 is this, so the first script argument
    // is at 2; Engine(42) stores 42, and without an argument value stays -1.
    explicit Engine(HSQUIRRELVM v) : builtFrom(v) {
        // The object reads its own constructor arguments.
        if (sq_gettop(v) >= 2) sq_getinteger(v, 2, &value);
        ++alive;
    }
    Engine() { ++alive; }
    ~Engine() { --alive; }
    // shared_from_this needs an object that a shared_ptr already owns, so this works only on
    // objects created that way, as those from the pool are.
    void Keep() { kept = shared_from_this(); }
    SQInteger Value() const { return value; }
    HSQUIRRELVM builtFrom = nullptr;
    SQInteger value = -1;
};
using EnginePool = Sqrat::SharedPoolAllocator<Engine>;

TEST_F(PoolTest, EngineObjectGoesWithItsScriptInstanceUnlessNativeCodeKeepsIt) {
    Engine::alive = 0;
    Sqrat::RootTable(vm).Bind("Engine", Sqrat::Class<Engine, EnginePool>(vm, "Engine")
                                            .Func("Keep", &Engine::Keep)
                                            .Func("Value", &Engine::Value));

    ASSERT_EQ(Run("e <- Engine(42); v <- e.Value();"), "");
    EXPECT_EQ(Engine::alive, 1);
    EXPECT_EQ(Global<int>("v"), 42);
    ASSERT_EQ(Run("e = null;"), "");
    // Squirrel counts references, so clearing the only slot releases the instance at once and the
    // count can be checked without a garbage collection.
    EXPECT_EQ(Engine::alive, 0);

    // A native owner outlives the instance; the object goes with the last owner.
    ASSERT_EQ(Run("e = Engine(); e.Keep(); e = null;"), "");
    EXPECT_EQ(Engine::alive, 1);
    ASSERT_NE(Engine::kept, nullptr);
    EXPECT_EQ(Engine::kept->builtFrom, vm);
    // The instance has given up its share, leaving kept as the sole owner.
    EXPECT_EQ(Engine::kept.use_count(), 1);
    Engine::kept.reset();
    EXPECT_EQ(Engine::alive, 0);
}

TEST_F(PoolTest, EngineObjectSharedIntoTwoInstancesGoesAfterBoth) {
    Engine::alive = 0;
    Sqrat::RootTable(vm).Bind("Engine", Sqrat::Class<Engine, EnginePool>(vm, "Engine"));
    std::shared_ptr<Engine> native = EnginePool::Make();
    std::weak_ptr<Engine> watch = native;
    // Passing the object by reference adds a share for each slot and makes no copy: the script
    // count is 2 while alive stays 1.
    Sqrat::RootTable(vm).SetValue("a", *native).SetValue("b", *native);
    EXPECT_EQ(EnginePool::ScriptCount(native.get()), 2u);
    native.reset();
    EXPECT_EQ(Engine::alive, 1);
    ASSERT_EQ(Run("a = null;"), "");
    EXPECT_EQ(Engine::alive, 1);
    ASSERT_EQ(Run("b = null;"), "");
    EXPECT_EQ(Engine::alive, 0);
    EXPECT_TRUE(watch.expired());
}

TEST_F(PoolTest, OnlyPooledObjectsCanBeSharedWithScripts) {
    Sqrat::RootTable(vm).Bind("Engine", Sqrat::Class<Engine, EnginePool>(vm, "Engine"));
    // The returned owner is dropped at once, but the pool now exists, so the refusal below cannot
    // come from there being no pool.
    EnginePool::Make(); // the pool exists
    auto outside = std::make_shared<Engine>();
    EXPECT_THROW(Sqrat::RootTable(vm).SetValue("x", *outside), Sqrat::Exception);
    // A refused object must not keep a share taken during the attempt.
    EXPECT_EQ(outside.use_count(), 1);
}

TEST_F(PoolTest, LastOwnerOnAnotherThreadFreesTheObject) {
    Engine::alive = 0;
    Sqrat::RootTable(vm).Bind(
        "Engine", Sqrat::Class<Engine, EnginePool>(vm, "Engine").Func("Keep", &Engine::Keep));
    // Odd passes call Keep, which replaces the owner kept before and so frees that object; even
    // passes free theirs when the local goes. The last Keep replaces the one from i = 39.
    ASSERT_EQ(Run("for (local i = 0; i < 40; i++) { local e = Engine(); if (i % 2) e.Keep(); }"
                  "e <- Engine(); e.Keep();"),
              "");
    // Only the last object is left: the script's instance and the native owner share it.
    std::shared_ptr<Engine> owned = std::move(Engine::kept);
    EXPECT_EQ(Engine::alive, 1);
    // While another thread drops its owner and makes new objects, the game thread drops the
    // script's and makes more too.
    std::thread worker([&owned] {
        // The lambda holds owned by reference, so this thread must leave it alone until the join.
        // The worker touches the pool but not the VM, which stays with the main thread.
        owned.reset();
        for (int i = 0; i < 40; ++i)
            EnginePool::Make();
    });
    ASSERT_EQ(Run("e = null; for (local i = 0; i < 40; i++) Engine();"), "");
    // Joined before the count is read, because the worker may still be making and dropping objects
    // until then.
    worker.join();
    EXPECT_EQ(Engine::alive, 0);
}

// -----------------------------------------------------------------------------------------
// Value pool.

struct PooledVec {
    float x = 0, y = 0, z = 0;
    PooledVec Add(const PooledVec& o) const { return PooledVec{x + o.x, y + o.y, z + o.z}; }
};
using VecPool = Sqrat::PoolAllocator<PooledVec>;

struct Mat {
    float m[16];
};
using MatPool = Sqrat::PoolAllocator<Mat>;

TEST_F(PoolTest, ValueIgnoresConstructorArgumentsAndCopiesComeFromThePool) {
    // Three floats take 12 bytes and get a chunk of 16; sixteen floats fill 64 exactly.
    static_assert(VecPool::kChunkSize == 16 && MatPool::kChunkSize == 64);
    Sqrat::RootTable(vm).Bind("PooledVec", Sqrat::Class<PooledVec, VecPool>(vm, "PooledVec")
                                         .Var("x", &PooledVec::x)
                                         .Var("y", &PooledVec::y)
                                         .Var("z", &PooledVec::z)
                                         .Func("Add", &PooledVec::Add));
    // The arguments 1, 2, 3 are accepted and ignored, so the sum is 0. After the assignments v is
    // (1, 2, 0), and adding it to itself gives 2 and 4.
    ASSERT_EQ(Run("v <- PooledVec(1, 2, 3); sum <- v.x + v.y + v.z;"
                  "v.x = 1; v.y = 2; w <- v.Add(v); wx <- w.x; wy <- w.y;"),
              "");
    EXPECT_EQ(Global<float>("sum"), 0.0f);
    EXPECT_EQ(Global<float>("wx"), 2.0f);
    EXPECT_EQ(Global<float>("wy"), 4.0f);
    PooledVec* w = Sqrat::RootTable(vm).GetSlot("w").Cast<PooledVec*>();
    // Add returns by value, so this shows that the copy made for the script was placed in the pool
    // too.
    EXPECT_TRUE(VecPool::Pool().is_from(w));
}

TEST_F(PoolTest, ValuePoolGrowsOnlyWhenMoreAreAliveAtOnceAndFreesInAddressOrder) {
    // A type local to this test has an allocator and pool of its own, so the block sizes start
    // from a known state.
    struct Point {
        float x = 0, y = 0;
    };
    using PointPool = Sqrat::PoolAllocator<Point>;
    Sqrat::RootTable(vm).Bind("Point", Sqrat::Class<Point, PointPool>(vm, "Point"));
    boost::pool<>& pool = PointPool::Pool();
    // This is the size of the block to be fetched next, not of one in use. It moves to 64 when the
    // block of 32 is taken.
    EXPECT_EQ(pool.get_next_size(), 32u);

    // 33 made and dropped one at a time fit the first block of 32.
    ASSERT_EQ(Run("for (local i = 0; i < 33; i++) { local p = Point(); }"), "");
    EXPECT_EQ(pool.get_next_size(), 64u);
    // These 32 fill the first block exactly. The 33rd needs the block of 64, which moves the next
    // size to 128.
    ASSERT_EQ(Run("held <- []; for (local i = 0; i < 32; i++) held.append(Point());"), "");
    EXPECT_EQ(pool.get_next_size(), 64u);
    ASSERT_EQ(Run("held.append(Point());"), "");
    EXPECT_EQ(pool.get_next_size(), 128u);

    // Freed in any order, the lowest address comes out first.
    std::vector<Point*> held;
    Sqrat::Array arr(Sqrat::RootTable(vm).GetSlot("held"));
    for (int i = 0; i < 33; ++i)
        held.push_back(arr.GetValue<Point*>(i));
    // Taken while the objects are alive. After the array is cleared the address is only compared,
    // not read through.
    Point* lowest = *std::min_element(held.begin(), held.end());
    // Reversing first changes the order in which the objects are released, so the result cannot
    // depend on freeing them in the order they were made.
    ASSERT_EQ(Run("held.reverse(); held.clear(); held = null;"), "");
    ASSERT_EQ(Run("first <- Point();"), "");
    EXPECT_EQ(Sqrat::RootTable(vm).GetSlot("first").Cast<Point*>(), lowest);
    // The new object reused a freed chunk, so no further block was fetched.
    EXPECT_EQ(pool.get_next_size(), 128u);
}

} // namespace
