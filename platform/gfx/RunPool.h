#pragma once
// Process-wide memory for objects made and dropped in large numbers (sprites' matrix blocks):
// runs of 1 to MaxRun elements of ElementBytes each, 16-byte aligned, carved
// from blocks that grow from 32 elements and are kept for the life of the process. A released
// run goes on a free list of its own length, from which the next run of that length is taken.
//
// Each thread keeps its own free lists in front of the shared ones, so taking and giving a run
// costs no lock: the shared lists are locked only to move runs in batches, when a thread's list
// of a length runs empty or grows long. Runs may be given back on another thread than the one
// that took them (a worker makes what the game thread later drops); a thread's lists
// go back to the shared ones when it ends. Tag keeps pools of equal sizes apart.
#include <algorithm>
#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

namespace VL4 {

template <class Tag, std::size_t ElementBytes, std::size_t MaxRun> class RunPool {
public:
    // A run of n elements (1 to MaxRun); std::bad_alloc when n is out of range or no memory
    // is left.
    static void* Take(std::size_t n) {
        if (n == 0 || n > MaxRun) throw std::bad_alloc();
        ThreadLists* local = Local();
        if (!local) {
            List one;
            Refill(one, n);
            void* run = one.Pop();
            Drain(one, n, 0);
            return run;
        }
        List& list = local->lists[n];
        if (!list.head) Refill(list, n);
        return list.Pop();
    }
    static void Give(void* run, std::size_t n) {
        ThreadLists* local = Local();
        List one;
        List& list = local ? local->lists[n] : one;
        list.Push(run);
        if (!local || list.count >= kHigh) Drain(list, n, local ? kHigh - kBatch : 0);
    }

private:
    static constexpr std::size_t kAlign = 16;
    // Runs moved to or from the shared lists at a time, and the length at which a thread's list
    // gives runs back.
    static constexpr std::size_t kBatch = 32;
    static constexpr std::size_t kHigh = 4 * kBatch;
    static constexpr std::size_t kCarveBytes = 4096;

    // Bytes of a run of n: room for the free list's link, and every run keeps the alignment.
    static constexpr std::size_t RunBytes(std::size_t n) {
        const std::size_t bytes = std::max(n * ElementBytes, sizeof(void*));
        return (bytes + kAlign - 1) / kAlign * kAlign;
    }

    struct List {
        void* head = nullptr;
        std::size_t count = 0;
        void Push(void* run) {
            *static_cast<void**>(run) = head;
            head = run;
            ++count;
        }
        void* Pop() {
            void* run = head;
            head = *static_cast<void**>(run);
            --count;
            return run;
        }
    };

    struct Shared {
        std::mutex mutex;
        List lists[MaxRun + 1];
        std::byte* cursor = nullptr;
        std::size_t left = 0;
        std::size_t nextBlock = 32; // elements
        std::vector<std::byte*> blocks;
    };
    // Made on first use and kept for the life of the process, so runs given back at exit (by
    // objects destroyed then, or by threads' lists) still have their pool.
    static Shared& Pool() {
        static Shared* shared = new Shared;
        return *shared;
    }

    struct ThreadLists {
        List lists[MaxRun + 1];
        ~ThreadLists() {
            gone_ = true;
            for (std::size_t n = 1; n <= MaxRun; ++n)
                if (lists[n].count > 0) Drain(lists[n], n, 0);
        }
    };
    // Null once the thread's lists are gone: objects destroyed at exit after them use the
    // shared lists alone.
    static ThreadLists* Local() {
        if (gone_) return nullptr;
        thread_local ThreadLists local;
        return &local;
    }
    static inline thread_local bool gone_ = false;

    // Moves up to kBatch runs of n to the thread's empty list: freed ones first, else new ones.
    static void Refill(List& list, std::size_t n) {
        Shared& s = Pool();
        std::lock_guard lock(s.mutex);
        List& shared = s.lists[n];
        while (list.count < kBatch && shared.head)
            list.Push(shared.Pop());
        if (list.count > 0) return;
        const std::size_t bytes = RunBytes(n);
        // New runs are carved a few kilobytes at a time, so that long runs are not made
        // ahead in numbers.
        const std::size_t carve = std::clamp<std::size_t>(kCarveBytes / bytes, 1, kBatch);
        for (std::size_t i = 0; i < carve; ++i) {
            if (s.left < bytes) {
                // Blocks already carved keep what the thread took; a failure here leaves the
                // thread the runs it has.
                if (list.count > 0) return;
                const std::size_t elements = std::max(s.nextBlock, n);
                const std::size_t blockBytes = std::max(RunBytes(elements), bytes);
                s.blocks.reserve(s.blocks.size() + 1);
                s.cursor =
                    static_cast<std::byte*>(::operator new(blockBytes, std::align_val_t(kAlign)));
                s.blocks.push_back(s.cursor);
                s.left = blockBytes;
                s.nextBlock = std::min<std::size_t>(s.nextBlock * 2, 4096);
            }
            list.Push(s.cursor);
            s.cursor += bytes;
            s.left -= bytes;
        }
    }

    // Gives runs of the thread's list back to the shared one until `keep` are left.
    static void Drain(List& list, std::size_t n, std::size_t keep) {
        Shared& s = Pool();
        std::lock_guard lock(s.mutex);
        while (list.count > keep)
            s.lists[n].Push(list.Pop());
    }
};

} // namespace VL4
