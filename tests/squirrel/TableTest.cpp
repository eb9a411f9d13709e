// Tables through the C API: node array sizes of sq_newtableex, iteration order of object keys
// across runs, and release hooks that change the table a value is leaving.
#include "SquirrelFixture.h"

#include <memory>
#include <string>
#include <vector>

namespace {

class Table : public SquirrelApi {
protected:
    // The keys of the table at idx in iteration order, integers written out.
    std::string Keys(SQInteger idx) {
        std::string s;
        sq_push(v, idx);
        sq_pushnull(v);
        while (SQ_SUCCEEDED(sq_next(v, -2))) {
            SQInteger k = 0;
            sq_getinteger(v, -2, &k);
            s += (s.empty() ? "" : " ") + std::to_string(k);
            sq_pop(v, 2);
        }
        sq_pop(v, 2);
        return s;
    }
    void NewIntSlot(SQInteger key, SQInteger val) {
        sq_pushinteger(v, key);
        sq_pushinteger(v, val);
        sq_newslot(v, -3, SQFalse);
    }
};

// sq_newtableex rounds the capacity up to a power of two, at least four nodes; colliding keys fill
// free nodes from the end, and a full array is rebuilt at twice the size in node order.
TEST_F(Table, SizedTablesPlaceKeysByTheirNodeCount) {
    struct Case {
        SQInteger capacity;
        std::vector<SQInteger> keys;
        const char* order;
    };
    const Case cases[] = {
        {0, {1, 5, 9, 2, 3}, "9 2 3 5 1"}, // 4 nodes, rebuilt at 8 when 2 arrives
        {4, {1, 5, 9, 2, 3}, "9 2 3 5 1"},
        {5, {1, 5, 9, 2, 3}, "1 2 3 5 9"}, // 8 nodes: 9 takes the last one
        {8, {9, 1}, "9 1"},
        {9, {9, 1}, "1 9"}, // 16 nodes: no collision
        {0, {9, 1}, "9 1"},
        {0, {-1, -5, 3}, "3 -5 -1"}, // -1 and -5 share node 3
    };
    for (const Case& c : cases) {
        sq_newtableex(v, c.capacity);
        for (size_t i = 0; i < c.keys.size(); i++)
            NewIntSlot(c.keys[i], (SQInteger)i);
        EXPECT_EQ(Keys(-1), c.order) << "capacity " << c.capacity;
        sq_pop(v, 1);
    }
}

// Keys that are objects hash by their creation order within the VM, so the same script iterates
// them the same way in every run, wherever the allocator happened to put them.
TEST_F(Table, ObjectKeysIterateTheSameWayWhateverTheHeap) {
    const char* script = "local ks = [];"
                         "for (local i = 0; i < 40; i++) ks.push(i % 3 ? {id = i} : [i]);"
                         "local t = {};"
                         "foreach (k in ks) t[k] <- typeof k == \"table\" ? k.id : k[0];"
                         "for (local i = 0; i < 40; i += 4) delete t[ks[i]];"
                         "::order <- \"\";"
                         "foreach (k, v in t) ::order += \" \" + v;";
    std::vector<std::string> orders;
    std::vector<std::unique_ptr<char[]>> noise;
    for (int run = 0; run < 3; run++) {
        // shift the heap between runs
        for (int i = 0; i < 50 * run; i++)
            noise.emplace_back(new char[24 + 40 * (i % 7)]);
        sq_close(v);
        v = sq_open(1024);
        ASSERT_TRUE(Run(script));
        sq_pushobject(v, RootSlot("order"));
        const SQChar* s = nullptr;
        sq_getstring(v, -1, &s);
        orders.push_back(s);
        sq_pop(v, 1);
    }
    EXPECT_EQ(orders[0], orders[1]);
    EXPECT_EQ(orders[0], orders[2]);
}

// A value's release hook may change the very table the value is leaving: removal, overwrite and
// clear finish with the table whole before the hook runs.
HSQUIRRELVM g_vm = nullptr;
HSQOBJECT g_target;
SQInteger g_nextkey = 0;

SQInteger FillTargetOnRelease(SQUserPointer, SQInteger) {
    // enough new keys to make the table rebuild its nodes
    sq_pushobject(g_vm, g_target);
    for (int i = 0; i < 20; i++) {
        sq_pushinteger(g_vm, 1000 + g_nextkey);
        sq_pushinteger(g_vm, g_nextkey);
        sq_newslot(g_vm, -3, SQFalse);
        g_nextkey++;
    }
    sq_pop(g_vm, 1);
    return 0;
}

TEST_F(Table, ReleaseHooksMayChangeTheTableTheyLeave) {
    struct Case {
        const char* step; // runs with the table as `t` and the hooked user data stored at t[1]
        SQInteger left;   // keys afterwards, besides those the hook added
    };
    const Case cases[] = {
        {"delete t[1];", 7},
        {"t.rawdelete(1);", 7},
        {"t[1] = 0;", 8},
        {"t.clear();", 0},
    };
    for (const Case& c : cases) {
        g_vm = v;
        g_nextkey = 0;
        sq_pushroottable(v);
        sq_pushstring(v, "t", -1);
        sq_newtable(v);
        sq_getstackobj(v, -1, &g_target);
        for (SQInteger k = 2; k <= 8; k++)
            NewIntSlot(k, k);
        sq_pushinteger(v, 1);
        sq_newuserdata(v, 16);
        sq_setreleasehook(v, -1, FillTargetOnRelease);
        sq_newslot(v, -3, SQFalse);
        sq_newslot(v, -3, SQFalse);
        sq_pop(v, 1);

        ASSERT_TRUE(Run(c.step)) << c.step;
        EXPECT_EQ(g_nextkey, 20) << c.step;
        ASSERT_TRUE(Run("::count <- 0; foreach (k, v in t) { if (t[k] != v) throw k; count++; }"
                        "for (local i = 1000; i < 1020; i++) if (!(i in t)) throw i;"))
            << c.step;
        sq_pushobject(v, RootSlot("t"));
        EXPECT_EQ(sq_getsize(v, -1), c.left + 20) << c.step;
        sq_pop(v, 1);
        ASSERT_TRUE(Run("delete ::t;"));
    }
}

} // namespace
