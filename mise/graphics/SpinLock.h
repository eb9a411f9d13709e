#pragma once
// A lock of one word for the short sections of the shape queues: a blit is queued on the game
// thread many times a frame, and only a device loss on the window thread ever contends.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Mise {

class SpinLock {
public:
    void lock() {
        for (unsigned k = 0; m_word.exchange(1, std::memory_order_acquire) != 0; ++k)
            Back(k);
    }
    void unlock() { m_word.store(0, std::memory_order_release); }

private:
    // Waits longer the longer the lock stays taken: retry at once, then pause the processor,
    // then give up the time slice, then sleep.
    static void Back(unsigned k) {
        if (k < 4) return;
        if (k < 16) {
#if defined(__x86_64__) || defined(__i386__)
            _mm_pause();
#endif
            return;
        }
        if (k < 32) {
            std::this_thread::yield();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::atomic<std::uint32_t> m_word{0};
};

} // namespace Mise
