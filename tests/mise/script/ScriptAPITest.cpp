// The document script API joins and leaves its VM's service list without disturbing other
// services, and its shut-down calls do nothing once it holds no VM.
#include "mise/script/ScriptAPI.h"

#include <gtest/gtest.h>

namespace {

TEST(ScriptAPITest, BindAppendsToTheServiceListAndReleaseUnlinksOnlyItsNode) {
    HSQUIRRELVM vm = sq_open(1024);
    int other = 0;
    Sqrat::ServiceNode first{nullptr, &other, &typeid(int)};
    Sqrat::AppendService(vm, &first);

    Mise::ScriptAPI api;
    Sqrat::Table libmise(vm);
    api.Bind(libmise);
    EXPECT_EQ(api.vm, vm);
    EXPECT_EQ(Sqrat::FindService(vm, typeid(Mise::ScriptAPI)), &api);
    // Appended behind what was there.
    EXPECT_EQ(sq_getforeignptr(vm), &first);
    ASSERT_NE(first.next, nullptr);
    EXPECT_EQ(first.next->object, &api);

    api.Release();
    EXPECT_EQ(api.vm, nullptr);
    EXPECT_EQ(Sqrat::FindService(vm, typeid(Mise::ScriptAPI)), nullptr);
    EXPECT_EQ(Sqrat::FindService(vm, typeid(int)), &other);
    EXPECT_EQ(first.next, nullptr);
    // Nothing more to do.
    api.Release();
    api.Close();

    // A bound API whose VM the shell cleared: Close returns at once and leaves the list alone.
    api.Bind(libmise);
    api.vm = nullptr;
    api.Close();
    EXPECT_EQ(Sqrat::FindService(vm, typeid(Mise::ScriptAPI)), &api);
    api.vm = vm;
    api.Release();
    EXPECT_EQ(Sqrat::FindService(vm, typeid(Mise::ScriptAPI)), nullptr);

    libmise.Release();
    Sqrat::RemoveService(vm, &other, typeid(int));
    sq_close(vm);
}

TEST(ScriptAPITest, ServiceListIsEmptyWhenTheOnlyNodeLeaves) {
    HSQUIRRELVM vm = sq_open(1024);
    {
        Mise::ScriptAPI api;
        api.Bind(Sqrat::Table(vm));
        EXPECT_EQ(sq_getforeignptr(vm), Sqrat::ServiceListHead(vm));
        api.Release();
        EXPECT_EQ(sq_getforeignptr(vm), nullptr);
    }
    sq_close(vm);
}

} // namespace
