// inotify-backed folder watching: what a script later sees as Added, Removed, Modifed, OldName
// and NewName, with names relative to the watched folder, and a prompt stop.
#include "port/os/DirectoryWatch.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using port::os::DirectoryAction;
using port::os::DirectoryChange;
using port::os::DirectoryWatch;
using Seen = std::vector<std::pair<int, std::string>>;

// Collects changes until `count` arrived or two seconds passed.
Seen Collect(DirectoryWatch& watch, std::size_t count) {
    std::vector<DirectoryChange> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Wait runs in slices of 50 ms, so a missing change costs little more than the two seconds,
    // and a false from it ends the loop early. The same vector goes into each call and has to
    // gather the changes. Surplus changes stay in the result, so an unexpected extra one makes the
    // caller's comparison fail.
    while (out.size() < count && std::chrono::steady_clock::now() < deadline)
        if (!watch.Wait(out, 50)) break;
    Seen seen;
    for (auto& c : out)
        seen.emplace_back(static_cast<int>(c.action), c.name);
    return seen;
}

// Opens for writing and closes without writing a byte. The tests expect a single Added from this,
// so such a close must not count as a modification.
void Touch(const std::string& path) {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
}

// Without O_CREAT the file must exist already. The text goes out in one write, which the tests
// count as one Modified.
void Append(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

// Kept as plain numbers, so renumbering DirectoryAction makes these tests fail.
constexpr int kAdded = 1, kRemoved = 2, kModified = 3, kOld = 4, kNew = 5;

class DirectoryWatchTest : public ::testing::Test {
protected:
    // The folders are made before Open, so they belong to the tree from the start and no test sees
    // them as Added.
    void SetUp() override {
        ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(dir.File("sub/deep").c_str(), 0755), 0);
        ASSERT_TRUE(watch.Open(dir.Path()));
    }

    TestSupport::TempDir dir;
    // The unwatched end of moves across the edge. std::rename cannot cross file systems, so both
    // temporary folders must lie on the same one.
    TestSupport::TempDir outside;
    // Declared last and so destroyed first, while both folder objects still exist.
    DirectoryWatch watch;
};

TEST_F(DirectoryWatchTest, ReportsCreateModifyRenameAndDeleteInOrder) {
    Touch(dir.File("a.txt"));
    Append(dir.File("a.txt"), "hello");
    ASSERT_EQ(std::rename(dir.File("a.txt").c_str(), dir.File("b.txt").c_str()), 0);
    ASSERT_EQ(::unlink(dir.File("b.txt").c_str()), 0);
    // Four steps give five changes, because a rename counts as two: the old name, then the new
    // one.
    EXPECT_EQ(Collect(watch, 5), (Seen{{kAdded, "a.txt"},
                                       {kModified, "a.txt"},
                                       {kOld, "a.txt"},
                                       {kNew, "b.txt"},
                                       {kRemoved, "b.txt"}}));
}

TEST_F(DirectoryWatchTest, NamesInSubfoldersAreRelativeToTheWatchedFolder) {
    Touch(dir.File("sub/deep/x.bin"));
    ASSERT_EQ(std::rename(dir.File("sub/deep/x.bin").c_str(), dir.File("sub/y.bin").c_str()), 0);
    EXPECT_EQ(Collect(watch, 3),
              (Seen{{kAdded, "sub/deep/x.bin"}, {kOld, "sub/deep/x.bin"}, {kNew, "sub/y.bin"}}));
}

TEST_F(DirectoryWatchTest, NewAndRenamedFoldersAreWatchedUnderTheirCurrentNames) {
    ASSERT_EQ(::mkdir(dir.File("fresh").c_str(), 0755), 0);
    // Collected before the next file is made, so the test does not depend on a file created
    // between the mkdir and the moment the new folder is watched.
    EXPECT_EQ(Collect(watch, 1), (Seen{{kAdded, "fresh"}}));
    Touch(dir.File("fresh/in.txt"));
    EXPECT_EQ(Collect(watch, 1), (Seen{{kAdded, "fresh/in.txt"}}));

    ASSERT_EQ(std::rename(dir.File("sub").c_str(), dir.File("moved").c_str()), 0);
    // An inotify watch stays with the folder itself, not with its path. The event from deep
    // therefore still arrives after the rename, but its prefix must change from sub/deep to
    // moved/deep, although deep itself was not renamed.
    Touch(dir.File("moved/deep/z.txt"));
    EXPECT_EQ(Collect(watch, 3),
              (Seen{{kOld, "sub"}, {kNew, "moved"}, {kAdded, "moved/deep/z.txt"}}));
}

TEST_F(DirectoryWatchTest, MovesAcrossTheTreeEdgeAreRemovalsAndAdditions) {
    Touch(dir.File("leaving.txt"));
    Touch(outside.File("arriving.txt"));
    EXPECT_EQ(Collect(watch, 1), (Seen{{kAdded, "leaving.txt"}}));
    ASSERT_EQ(std::rename(dir.File("leaving.txt").c_str(), outside.File("gone.txt").c_str()), 0);
    // The departure and the arrival follow each other directly but belong to different renames.
    // They must not be joined into an OldName and NewName pair.
    ASSERT_EQ(std::rename(outside.File("arriving.txt").c_str(), dir.File("sub/here.txt").c_str()),
              0);
    EXPECT_EQ(Collect(watch, 2), (Seen{{kRemoved, "leaving.txt"}, {kAdded, "sub/here.txt"}}));

    // A folder moved out is no longer watched: what happens to it there is not reported.
    ASSERT_EQ(std::rename(dir.File("sub").c_str(), outside.File("sub").c_str()), 0);
    EXPECT_EQ(Collect(watch, 1), (Seen{{kRemoved, "sub"}}));
    Touch(outside.File("sub/deep/later.txt"));
    // Made after later.txt, so a wrongly reported later.txt would come ahead of it and break the
    // comparison. This proves the silence without waiting for a time-out.
    Touch(dir.File("marker"));
    EXPECT_EQ(Collect(watch, 1), (Seen{{kAdded, "marker"}}));
}

TEST_F(DirectoryWatchTest, StopWakesAWaitingThreadAtOnce) {
    std::promise<bool> finished;
    auto result = finished.get_future();
    std::thread waiter([&] {
        std::vector<DirectoryChange> out;
        finished.set_value(watch.Wait(out));
    });
    // The waiter has no time-out of its own; only Stop can end its wait.
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    watch.Stop();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(result.get());
    waiter.join();
    // A stop lasts: a Wait begun after it also returns false.
    std::vector<DirectoryChange> out;
    EXPECT_FALSE(watch.Wait(out, 0));
}

TEST_F(DirectoryWatchTest, TheWatchEndsWhenTheWatchedFolderGoes) {
    DirectoryWatch inner;
    ASSERT_TRUE(inner.Open(dir.File("sub/deep")));
    ASSERT_EQ(::rmdir(dir.File("sub/deep").c_str()), 0);
    std::vector<DirectoryChange> out;
    bool alive = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Wait may return true several times first, for changes or for a slice that ran out; only
    // false means the watch has ended. The deadline keeps a watch that never ends from hanging the
    // test.
    while (alive && std::chrono::steady_clock::now() < deadline)
        alive = inner.Wait(out, 50);
    EXPECT_FALSE(alive);
}

// A tree far larger than Open watches by itself: 40 folders of 50 folders each.
std::string MakeLargeTree(const std::string& root) {
    std::string last;
    for (int i = 0; i < 40; ++i) {
        const std::string branch = root + "/b" + std::to_string(i);
        EXPECT_EQ(::mkdir(branch.c_str(), 0755), 0);
        for (int j = 0; j < 50; ++j) {
            // Relative to the root, as the watch reports names; the value returned in the end is
            // b39/l49.
            last = "b" + std::to_string(i) + "/l" + std::to_string(j);
            EXPECT_EQ(::mkdir((root + "/" + last).c_str(), 0755), 0);
        }
    }
    return last;
}

TEST(DirectoryWatchOpen, ALargeTreeIsOpenedInPartAndWatchedWholeByTheWaitingThread) {
    TestSupport::TempDir dir;
    const std::string last = MakeLargeTree(dir.Path());
    DirectoryWatch watch;
    ASSERT_TRUE(watch.Open(dir.Path()));
    // Open came back with most of the tree still to do, but the top is watched already.
    EXPECT_TRUE(watch.IsWalking());
    Touch(dir.File("top"));
    std::vector<DirectoryChange> out;
    // One call has to finish the walk and deliver the change, as the two checks after it show.
    ASSERT_TRUE(watch.Wait(out, 2000));
    EXPECT_FALSE(watch.IsWalking());
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0].name, "top");
    // Once the waiting side went through it, the deepest, last folder is watched too.
    Touch(dir.File(last + "/leaf"));
    EXPECT_EQ(Collect(watch, 1), (Seen{{kAdded, last + "/leaf"}}));
}

TEST(DirectoryWatchOpen, StopEndsAWalkUnderWay) {
    TestSupport::TempDir dir;
    MakeLargeTree(dir.Path());
    DirectoryWatch watch;
    ASSERT_TRUE(watch.Open(dir.Path()));
    watch.Stop();
    std::vector<DirectoryChange> out;
    // Wait has no time-out here, so it must notice the earlier Stop by itself. IsWalking staying
    // true shows that the rest of the tree was left undone.
    EXPECT_FALSE(watch.Wait(out));
    EXPECT_TRUE(watch.IsWalking());
}

TEST(DirectoryWatchOpen, RefusesWhatIsNotAFolder) {
    TestSupport::TempDir dir;
    Touch(dir.File("file"));
    DirectoryWatch watch;
    EXPECT_FALSE(watch.Open(dir.File("missing")));
    EXPECT_FALSE(watch.Open(dir.File("file")));
    EXPECT_FALSE(watch.Open(""));
    EXPECT_FALSE(watch.IsOpen());
    std::vector<DirectoryChange> out;
    EXPECT_FALSE(watch.Wait(out, 0));
    // The object that refused the paths above can still be opened, and a trailing slash does no
    // harm.
    EXPECT_TRUE(watch.Open(dir.Path() + "/"));
}

} // namespace
