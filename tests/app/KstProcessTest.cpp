// The test helper that runs the built kst as a child: a child it kills on the way out is reaped
// even while signals land in the wait (a fuzzer's timer, a test's), not left behind; its limits
// hold on a machine whose cores other work keeps busy, and still catch a child that never ends.

#include "tests/app/KstProcess.h"
#include "port/os/RunDelay.h"
#include "tests/support/Cpus.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/SignalRain.h"
#include "tests/support/TempDir.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sched.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(KstProcessHelper, AChildKilledOnTheWayOutIsReapedWhileSignalsLand) {
    KST_SKIP_WITHOUT_TREES();
    TestSupport::TempDir game, runtime;
    ASSERT_TRUE(AppTest::PrepareKst(game.Path(), runtime.Path()));
    ASSERT_TRUE(TestSupport::TestPackageKey().SavePublic(game.File("kst.pub")));
    // A game that runs until it is ended.
    const std::string script = "tarn.SetGlobalUpdateFunction(function() {});\n";
    ASSERT_TRUE(AppTest::WriteBootPackage(game.File("kst.pak"), script));
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        pid_t pid = -1;
        std::optional<TestSupport::SignalRain> rain;
        {
            AppTest::KstProcess kst(game.File("kst"), runtime.Path() + "/run", runtime.File("err"));
            ASSERT_TRUE(kst.WaitUntilItHandlesTermination());
            pid = kst.Pid();
            rain.emplace();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } // the helper kills the child here, and waits for it in the rain
        rain.reset();
        errno = 0;
        const pid_t left = waitpid(pid, nullptr, WNOHANG);
        const int error = errno;
        if (left == 0) waitpid(pid, nullptr, 0);
        EXPECT_EQ(left, -1) << "the child was not reaped";
        EXPECT_EQ(error, ECHILD);
    }
}

// A script the helper runs as its child, written to `path`.
void WriteScript(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// A child that needs a fraction of a second of work, kept from its CPU by a busier neighbour
// for several times its limit, ends within that limit: the limit counts only the time the
// child could run, as on a machine where other tests keep the cores busy.
TEST(KstProcessHelper, ALimitCountsNoTimeTheChildWaitedForACpu) {
    if (!port::os::RunDelayNanoseconds(getpid(), port::os::CurrentThreadId()))
        GTEST_SKIP() << "the kernel keeps no scheduler counts";
    const int cpu = TestSupport::FirstAllowedCpu();
    TestSupport::TempDir dir;
    WriteScript(dir.File("work"),
                "i=0\nwhile [ $i -lt 60000 ]; do i=$((i+1)); done\necho done >&2");
    AppTest::BusyCpu busy(cpu);
    AppTest::KstProcess child(dir.File("work"), dir.Path(), dir.File("err"));
    ASSERT_GT(child.Pid(), 0);
    // On the busy CPU, at a weight a fortieth of the neighbour's.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ASSERT_EQ(sched_setaffinity(child.Pid(), sizeof one, &one), 0);
    ASSERT_EQ(setpriority(PRIO_PROCESS, id_t(child.Pid()), 15), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(child.Wait(std::chrono::seconds(1)), 0);
    // Otherwise the child was never kept waiting, and the test showed nothing.
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// A child that never ends still meets its limit, whether it sleeps or spins.
TEST(KstProcessHelper, ALimitCatchesAChildThatNeverEnds) {
    for (const char* body : {"exec sleep 600", "while :; do :; done"}) {
        SCOPED_TRACE(body);
        TestSupport::TempDir dir;
        WriteScript(dir.File("forever"), body);
        AppTest::KstProcess child(dir.File("forever"), dir.Path(), dir.File("err"));
        ASSERT_GT(child.Pid(), 0);
        EXPECT_EQ(child.Wait(std::chrono::seconds(1)), -1);
        EXPECT_TRUE(child.Running());
    }
}

// The kernel's range of ports for sockets that take whatever port is free (bound to port 0, or
// sending before they bind): a port from it can be taken by any program between the moment a
// test picks it and the moment its child opens it.
std::pair<int, int> EphemeralPorts() {
    int low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    return {low, high};
}

// The ports handed to network tests are never in the kernel's own range, and never one that
// another running test holds or was given.
TEST(KstProcessHelper, AFreePortIsNoneThatAnotherProgramCanBeGivenMeanwhile) {
    const auto [low, high] = EphemeralPorts();
    std::set<int> given;
    for (int i = 0; i < 20; ++i) {
        const int port = AppTest::FreeUdpPort();
        ASSERT_GT(port, 0);
        EXPECT_TRUE(port < low || port > high) << port << " lies in " << low << "-" << high;
        EXPECT_TRUE(given.insert(port).second) << port << " was given twice";
        const int fd = AppTest::BindUdpPort(port);
        EXPECT_GE(fd, 0) << port << " is not free";
        if (fd >= 0) close(fd);
    }
    // Another test program, running at the same time, is given none of them.
    TestSupport::TempDir dir;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::ofstream out(dir.File("ports"));
        for (int i = 0; i < 20; ++i)
            out << AppTest::FreeUdpPort() << "\n";
        out.close();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::ifstream in(dir.File("ports"));
    int port = 0, count = 0;
    while (in >> port) {
        ++count;
        EXPECT_GT(port, 0);
        EXPECT_EQ(given.count(port), 0u) << port << " was given to both";
    }
    EXPECT_EQ(count, 20);
}

// A child has opened a port only when that child holds it: another program holding it does not
// count, and a network test that went on would ask that program instead of its own child.
TEST(KstProcessHelper, APortOpensOnlyWhenTheChildItselfHoldsIt) {
    KST_SKIP_WITHOUT_TREES();
    const int held = AppTest::FreeUdpPort(), opened = AppTest::FreeUdpPort();
    ASSERT_GT(held, 0);
    ASSERT_GT(opened, 0);
    const int fd = AppTest::BindUdpPort(held);
    ASSERT_GE(fd, 0);
    TestSupport::TempDir game, runtime;
    ASSERT_TRUE(AppTest::PrepareKst(game.Path(), runtime.Path()));
    ASSERT_TRUE(TestSupport::TestPackageKey().SavePublic(game.File("kst.pub")));
    const std::string script = "::server <- tarn.NetworkServer();\n"
                               "if (!::server.Init(" +
                               std::to_string(opened) +
                               ", 1)) throw \"no port\";\n"
                               "tarn.SetGlobalUpdateFunction(function() {});\n";
    ASSERT_TRUE(AppTest::WriteBootPackage(game.File("kst.pak"), script));
    AppTest::KstProcess kst(game.File("kst"), runtime.Path() + "/run", runtime.File("err"));
    ASSERT_TRUE(kst.WaitUntilUdpPortOpens(opened)) << kst.Err();
    EXPECT_FALSE(kst.WaitUntilUdpPortOpens(held, std::chrono::seconds(1)));
    close(fd);
}

} // namespace
