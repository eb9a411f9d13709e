// Processing groups: visiting and moving the actors they name without owning them, and the
// staggered purge of entries whose actors have gone.
#include "ActorFixture.h"

#include "engine/actor/Actor2DProcGroup.h"
#include "engine/system/ISystem.h"

namespace {

using namespace actortest;
using Tarn::Actor2DProcGroup;

class ProcGroupTest : public ActorFixture {
protected:
    void SetUp() override {
        ActorFixture::SetUp();
        if (IsSkipped()) return;
        ASSERT_EQ(Run("seterrorhandler(function(e) { log.append(\"reported \" + e); });"
                      "p <- tarn.Actor2DProcGroup();"),
                  "");
    }
    std::shared_ptr<Actor2D> Named(const char* name, float x) {
        auto a = Spawn(x, 0);
        Name(*a, name);
        return a;
    }
    void Updates(int n) {
        for (int i = 0; i < n; ++i) system->GetUpdateSignal()();
    }
};

TEST_F(ProcGroupTest, ForeachWalksNewestFirstWithAtMostTenExtraValues) {
    Named("a1", 1);
    Named("a2", 2);
    Named("a3", 3);
    ASSERT_EQ(Run("p.Add(a1); p.Add(a2); p.Add(a3); p.Add(a1);"
                  "p.Foreach(function(...) { log.append(this.x + \":\" + vargv.len() + \":\" +"
                  "  vargv[vargv.len() - 1]); }, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12);"),
              "");
    EXPECT_EQ(Log(), "1:10:10 3:10:10 2:10:10 1:10:10");
    // A failing call is neither reported nor the end of the walk.
    ASSERT_EQ(Run("p.Foreach(function(tag) { if (this.x == 2) throw \"bad\"; log.append(tag); },"
                  "  \"t\");"),
              "");
    EXPECT_EQ(Log(), "t t t");
}

TEST_F(ProcGroupTest, AWalkKeepsItsOwnValuesAndEntriesWhateverTheClosureDoes) {
    Named("a1", 1);
    Named("a2", 2);
    ASSERT_EQ(Run("q <- tarn.Actor2DProcGroup(); q.Add(a1);"
                  "p.Add(a1); p.Add(a2);"
                  "p.Foreach(function(outer) {"
                  "  q.Foreach(function(inner) { log.append(inner); }, \"in\");"
                  "  p.Clear(); p.Add(a1);"
                  "  log.append(outer + this.x);"
                  "}, \"out\");"
                  "p.Foreach(function() { log.append(this.x); });"),
              "");
    EXPECT_EQ(Log(), "in out2 in out1 1");
}

TEST_F(ProcGroupTest, MoveShiftsUnmaskedActorsAndSweepsMaskedOnes) {
    auto set = SetOf({animtest::Take(1, {Boxes({BoxAt(0, 0, 8, 8)}, {}, {})}),
                      animtest::Take(2, {Boxes({}, {BoxAt(0, 0, 10, 100)}, {})})});
    auto wall = Spawn(30, 0, set, 2);
    wall->callbackGroup = 1;
    wall->UpdateCollision();
    auto free = Spawn(0, 0, set, 1);
    auto masked = Spawn(0, 40, set, 1);
    masked->collisionMask = 1;
    Name(*free, "free");
    Name(*masked, "masked");
    const float right = free->right;
    ASSERT_EQ(Run("p.Add(free); p.Add(free); p.Add(masked); p.Move(5, 0); p.Move(5, 0);"
                  "p.Move(5, 0);"),
              "");
    // Twice per Move, and nothing but x: the bounds wait for the next update.
    EXPECT_EQ(free->x, 30.0f);
    EXPECT_EQ(free->y, 0.0f);
    EXPECT_EQ(free->right, right);
    // The wall's face is at 20, the mover's right edge at x + 8.
    EXPECT_LT(masked->x, 12.0f);
    EXPECT_GT(masked->x, 5.0f);
    EXPECT_NEAR(masked->y, 40.0f, 0.01f);
}

TEST_F(ProcGroupTest, ArgumentsOfTheWrongKindDoNothing) {
    Named("a1", 1);
    const char* calls[] = {"p.Add(5)", "p.Add(null)", "p.Foreach()", "p.Foreach(5, 1)",
                           "p.Move(1)", "p.Move(\"1\", 2)", "p.Move(null, null)"};
    ASSERT_EQ(Run("p.Add(a1);"), "");
    for (const char* call : calls) EXPECT_EQ(Run(std::string(call) + ";"), "") << call;
    EXPECT_NE(Run("p.Add();").find("wrong number of parameters"), std::string::npos);
    Log();
    ASSERT_EQ(Run("p.Foreach(function() { log.append(this.x); });"), "");
    EXPECT_EQ(Log(), "1");
}

// Each new group starts its countdown one phase lower; the purge runs when it reaches 60.
TEST_F(ProcGroupTest, PurgesAreStaggeredByThePhaseCounter) {
    auto victim = Spawn(0, 0, nullptr, 1, nullptr, true);
    std::vector<std::shared_ptr<Actor2DProcGroup>> groups;
    std::vector<int> firstPurge;
    for (int i = 0; i < 61; ++i) {
        const std::int32_t start = Actor2DProcGroup::NextPurgeCountdown();
        EXPECT_LE(start, 0);
        EXPECT_GT(start, -60);
        firstPurge.push_back(60 - start);
        groups.push_back(Sqrat::SharedPoolAllocator<Actor2DProcGroup>::Make(vm));
        groups.back()->Add(victim);
    }
    // Consecutive groups differ by one phase; the sixtieth after a group of phase 0 (first
    // purge after 60 updates) has phase 0 again.
    for (std::size_t i = 1; i < firstPurge.size(); ++i)
        EXPECT_TRUE(firstPurge[i] == firstPurge[i - 1] + 1 || firstPurge[i] == 60) << i;
    EXPECT_EQ(firstPurge[60], firstPurge[0]);
    held.clear();
    victim.reset();
    for (int u = 1; u <= 119; ++u) {
        Updates(1);
        for (std::size_t i = 0; i < groups.size(); ++i)
            EXPECT_EQ(groups[i]->Entries().empty(), u >= firstPurge[i])
                << "group " << i << " update " << u;
    }
}

} // namespace
