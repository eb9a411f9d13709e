// Closing a VM frees what handles held from outside still keep: such holders only forget their
// handles afterwards, so nothing may stay allocated behind them.
#include "squirrel/include/squirrel.h"

#include <gtest/gtest.h>

namespace {

int g_released = 0;

SQInteger CountRelease(SQUserPointer, SQInteger) {
    ++g_released;
    return 1;
}

TEST(CloseTest, ObjectsStillReferencedFromOutsideAreFreedWithTheVM) {
    g_released = 0;
    HSQUIRRELVM vm = sq_open(1024);
    // User data in a table, and a thread, each kept by an outside reference.
    sq_newtable(vm);
    HSQOBJECT table;
    sq_getstackobj(vm, -1, &table);
    sq_addref(vm, &table);
    sq_pushstring(vm, "data", -1);
    sq_newuserdata(vm, 16);
    sq_setreleasehook(vm, -1, &CountRelease);
    HSQOBJECT data;
    sq_getstackobj(vm, -1, &data);
    sq_addref(vm, &data);
    sq_newslot(vm, -3, SQFalse);
    sq_pop(vm, 1);
    HSQUIRRELVM thread = sq_newthread(vm, 64);
    HSQOBJECT threadObj;
    sq_getstackobj(vm, -1, &threadObj);
    sq_addref(vm, &threadObj);
    sq_pop(vm, 1);
    ASSERT_NE(thread, nullptr);

    sq_close(vm);
    EXPECT_EQ(g_released, 1);
}

TEST(CloseTest, InstanceStillReferencedFromOutsideIsFreedWithTheVMAndItsHookRunsOnce) {
    g_released = 0;
    HSQUIRRELVM vm = sq_open(1024);
    sq_newclass(vm, SQFalse);
    sq_createinstance(vm, -1);
    sq_setreleasehook(vm, -1, &CountRelease);
    HSQOBJECT instance;
    sq_getstackobj(vm, -1, &instance);
    sq_addref(vm, &instance);
    sq_addref(vm, &instance);
    sq_pop(vm, 2);

    sq_close(vm);
    EXPECT_EQ(g_released, 1);
}

} // namespace
