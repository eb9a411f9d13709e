// The script-class extras: alias properties through pointers the object holds, and plain
// members that start null.
#include "mise/binder/FlexibleClass.h"

#include <gtest/gtest.h>

namespace {

// Stands in for a native object whose script properties reach values stored elsewhere. The two
// pointers stay null until a test aims them at its own locals, while own lives in the object and
// is bound as an ordinary variable.
struct Host {
    float* alpha = nullptr;
    std::int32_t* blend = nullptr;
    int own = 4;
};

// Drops what the VM prints; failures reach the tests through the string Run returns.
void Quiet(HSQUIRRELVM, const SQChar*, ...) {}

class FlexibleClassTest : public ::testing::Test {
protected:
    FlexibleClassTest() {
        vm = sq_open(1024);
        sq_setprintfunc(vm, Quiet, Quiet);
        Mise::SqratEx::FlexibleClass<Host, Sqrat::NoConstructor<Host>>(vm, "Host")
            .AliasProp("alpha", &Host::alpha)
            .AliasProp("blend", &Host::blend)
            .Member("script")
            .Member("layout")
            .Var("own", &Host::own);
        // The class is bound before its instances are published. Scripts work on these very
        // objects, so a pointer a test sets later in first is seen through a.
        Sqrat::RootTable(vm).SetInstance("a", &first);
        Sqrat::RootTable(vm).SetInstance("b", &second);
    }
    // Closing the VM here, in the destructor body, ends it while first and second still exist,
    // since members are destroyed afterwards.
    ~FlexibleClassTest() override { sq_close(vm); }

    // Returns an empty string on success, the runtime error as it is, or a compile error prefixed
    // with "compile: ". Scripts hand results back through root table slots, which Global reads.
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
    Host first;
    Host second;
};

TEST_F(FlexibleClassTest, AliasPropertiesWithoutATargetHaveNoValueAndIgnoreAssignments) {
    ASSERT_EQ(Run("a.alpha = 0.5; a.blend = 3; ::r1 <- a.alpha == null; ::r2 <- a.blend == null;"),
              "");
    EXPECT_TRUE(Global<bool>("r1"));
    EXPECT_TRUE(Global<bool>("r2"));
}

TEST_F(FlexibleClassTest, AliasPropertiesReadAndWriteThroughThePointer) {
    float alpha = 0.25f;
    std::int32_t blend = 1;
    first.alpha = &alpha;
    first.blend = &blend;
    // r1 and r2 are taken before the assignments, so they hold the old 0.25 and 1. Assigning 2.9
    // then leaves 2, not 3.
    ASSERT_EQ(Run("::r1 <- a.alpha; ::r2 <- a.blend; a.alpha = 2; a.blend = 2.9;"), "");
    EXPECT_EQ(Global<float>("r1"), 0.25f);
    EXPECT_EQ(Global<int>("r2"), 1);
    EXPECT_EQ(alpha, 2.0f) << "an integer becomes a float";
    EXPECT_EQ(blend, 2) << "a float is truncated to an integer";
    EXPECT_NE(Run("a.blend = \"text\";"), "") << "a value that is no number is an error";
    // The rejected assignment left the earlier value in place.
    EXPECT_EQ(blend, 2);
    ASSERT_EQ(Run("::r3 <- b.alpha == null;"), "");
    EXPECT_TRUE(Global<bool>("r3")) << "each object has its own pointer";
}

TEST_F(FlexibleClassTest, PlainMembersStartNullAndAreAssignedPerInstance) {
    ASSERT_EQ(Run("::r1 <- a.script == null && a.layout == null; a.script = {x = 1};"
                  "::r2 <- a.script.x; ::r3 <- b.script == null; ::r4 <- a.own;"),
              "");
    EXPECT_TRUE(Global<bool>("r1"));
    EXPECT_EQ(Global<int>("r2"), 1);
    EXPECT_TRUE(Global<bool>("r3"));
    EXPECT_EQ(Global<int>("r4"), 4) << "ordinary bindings still work";
}

TEST_F(FlexibleClassTest, BindingTheClassAgainInTheSameVMKeepsOneClass) {
    Mise::SqratEx::FlexibleClass<Host, Sqrat::NoConstructor<Host>>(vm, "Host")
        .AliasProp("alpha", &Host::alpha)
        .Member("script");
    float alpha = 7.0f;
    first.alpha = &alpha;
    // The second binding names no blend, yet reading it raises no error and gives null, so the
    // property from the fixture's first binding survives.
    ASSERT_EQ(Run("::r1 <- a.alpha; ::r2 <- a.blend == null;"), "");
    EXPECT_EQ(Global<float>("r1"), 7.0f);
    EXPECT_TRUE(Global<bool>("r2"));
}

} // namespace
