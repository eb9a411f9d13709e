/*
 * Keeps one process-wide maximum of allocation sizes, fed by a hook the sanitizer runtime calls
 * for allocations. The hook goes in once and stays; an instance only clears the maximum and
 * switches recording on and off.
 */
#include "tests/support/LargestAllocation.h"

#include <atomic>
#include <mutex>

// Part of every sanitizer runtime; weak so that a build without one still links.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, std::size_t), void (*freeHook)(const volatile void*))
    __attribute__((weak));

namespace TestSupport {
namespace {

std::atomic<bool> g_watching{false};
std::atomic<std::size_t> g_largest{0};
bool g_installed = false;

void OnMalloc(const volatile void*, std::size_t size) {
    if (!g_watching.load(std::memory_order_relaxed)) return;
    // A failed exchange reloads seen, so the loop ends once this size is stored or another thread
    // has stored one at least as large. Only atomics are used here, since allocating would enter
    // the hook again.
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

void OnFree(const volatile void*) {}

bool Install() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                      __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    });
    return g_installed;
}

} // namespace

LargestAllocation::LargestAllocation() {
    Install();
    g_largest.store(0);
    g_watching.store(true);
}

LargestAllocation::~LargestAllocation() {
    g_watching.store(false);
}

std::size_t LargestAllocation::Bytes() const {
    return g_largest.load();
}

bool LargestAllocation::Supported() {
    return Install();
}

} // namespace TestSupport
