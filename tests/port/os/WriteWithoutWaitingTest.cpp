// The program's last words go out without waiting: a pipe nobody reads drops them at once, and
// the descriptor the program shares with whoever started it is left as it was.

#include "port/os/WriteWithoutWaiting.h"
#include "tests/support/FullPipe.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

const std::string kLine = "kst: ending the program\n";

using TestSupport::TestPipe;

TEST(WriteWithoutWaiting, APipeWithRoomTakesTheLineWhole) {
    TestPipe pipe;
    EXPECT_TRUE(port::os::WriteWithoutWaiting(pipe.WriteEnd(), kLine.data(), kLine.size()));
    EXPECT_EQ(pipe.Drain(), kLine);
}

TEST(WriteWithoutWaiting, AFullPipeDropsTheLineAtOnceAndStaysAsItWas) {
    TestPipe pipe;
    ASSERT_TRUE(pipe.Fill());

    // A plain write would wait here for ever; the test would hang rather than fail.
    EXPECT_FALSE(port::os::WriteWithoutWaiting(pipe.WriteEnd(), kLine.data(), kLine.size()));
    // The shared description still waits, as whoever shares it expects.
    EXPECT_EQ(fcntl(pipe.WriteEnd(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(pipe.Drain().find(kLine), std::string::npos);
}

TEST(WriteWithoutWaiting, AFileOnDiskGetsTheLineAtItsOffset) {
    TestSupport::TempDir dir;
    const int fd = open(dir.File("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "first\n", 6), 6);
    EXPECT_TRUE(port::os::WriteWithoutWaiting(fd, kLine.data(), kLine.size()));
    close(fd);
    EXPECT_EQ(TestSupport::ReadText(dir.File("err")), "first\n" + kLine);
}

} // namespace
