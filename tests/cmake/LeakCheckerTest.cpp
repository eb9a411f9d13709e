// The leak checker of the sanitizer build, as the tests' environment sets it up (tests/lsan.supp
// and the options beside it in tests/CMakeLists.txt).
#include "port/os/LeakCheck.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <thread>

namespace {

// Small blocks a thread takes one after another from its allocator, a fixed distance apart.
constexpr int kMaxBlocks = 4096;
void* g_blocks[kMaxBlocks];

// A thread whose block of a run-time module's thread-local storage starts 16 bytes into a page:
// the sanitizer runtime takes such a block for one with a header of the C library's before it
// (which it is not), reads its range from there, and the leak checker's tracer dies scanning
// it. The block's place follows from all that was allocated before it, which is how a fuzzing
// run from some working folders and not others, and a test suite now and then, met it.
class TlsBlockOnAPage {
public:
    explicit TlsBlockOnAPage(void* (*touch)()) {
        thread_ = std::thread([this, touch] {
            int taken = 0;
            std::uintptr_t last = 0;
            // The allocator puts a 16-byte header before each block and hands a thread its
            // small blocks one after another, 48 bytes apart: when the next block in that step
            // falls 16 bytes into a page, its header starts the page, and the module's block,
            // asked for next, is given that place.
            for (; taken < kMaxBlocks; ++taken) {
                g_blocks[taken] = std::malloc(24);
                const auto at = reinterpret_cast<std::uintptr_t>(g_blocks[taken]);
                const std::uintptr_t next = last ? at + (at - last) : 0;
                last = at;
                if (next && (next > at ? next - at : at - next) == 48 && next % 4096 == 16) {
                    ++taken;
                    break;
                }
            }
            placed_ = reinterpret_cast<std::uintptr_t>(touch()) % 4096 == 16;
            std::unique_lock lock(mutex_);
            ready_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return done_; });
            lock.unlock();
            for (int i = 0; i < taken; ++i)
                std::free(g_blocks[i]);
        });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return ready_; });
    }
    ~TlsBlockOnAPage() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    bool Placed() const { return placed_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    bool done_ = false;
    std::atomic<bool> placed_{false};
    std::thread thread_;
};

TEST(LeakChecker, ScansAThreadWhoseRunTimeModuleTlsBlockStartsSixteenBytesIntoAPage) {
    KST_SKIP_WITHOUT_TREES();
    if (!port::os::LeakCheckerPresent()) GTEST_SKIP() << "no leak checker in this build";
    void* module = dlopen((TestSupport::BuildTree() + "/bin/dynamic_tls.so").c_str(), RTLD_NOW);
    ASSERT_NE(module, nullptr) << dlerror();
    const auto touch = reinterpret_cast<void* (*)()>(dlsym(module, "DynamicTlsBlock"));
    ASSERT_NE(touch, nullptr) << dlerror();
    bool placed = false;
    // The allocator may start a new run just then; a new thread gets a new block.
    for (int attempt = 0; attempt < 16 && !placed; ++attempt) {
        TlsBlockOnAPage thread(touch);
        placed = thread.Placed();
        if (placed) {
            EXPECT_FALSE(port::os::LeakCheckFindsLeaks());
        }
    }
    EXPECT_TRUE(placed) << "no thread's block started 16 bytes into a page";
}

} // namespace
