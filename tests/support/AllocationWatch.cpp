/*
 * Measures heap use through hooks installed once in the sanitizer runtime, with a flag that makes
 * them record just while a watch lives. Allocations seen then raise two atomic maxima, as several
 * threads may call the hook at once. The figures are globals, so a second watch would overwrite
 * the first one's.
 */
#include "tests/support/AllocationWatch.h"

#include <atomic>
#include <mutex>

// Part of every sanitizer runtime; weak so that a build without one still links.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, std::size_t), void (*freeHook)(const volatile void*))
    __attribute__((weak));
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace TestSupport {
namespace {

std::atomic<bool> g_watching{false};
std::atomic<std::size_t> g_largest{0};
std::atomic<std::size_t> g_peak{0};
bool g_installed = false;

// A failed exchange reloads `seen`, so the loop ends once this value is stored or another thread
// has stored one at least as large.
void RaiseTo(std::atomic<std::size_t>& value, std::size_t to) {
    std::size_t seen = value.load(std::memory_order_relaxed);
    while (to > seen && !value.compare_exchange_weak(seen, to, std::memory_order_relaxed)) {
    }
}

void OnMalloc(const volatile void*, std::size_t size) {
    if (!g_watching.load(std::memory_order_relaxed)) return;
    RaiseTo(g_largest, size);
    RaiseTo(g_peak, __sanitizer_get_current_allocated_bytes());
}

void OnFree(const volatile void*) {}

bool Install() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                      __sanitizer_get_current_allocated_bytes != nullptr &&
                      __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    });
    return g_installed;
}

std::size_t g_start = 0;

} // namespace

AllocationWatch::AllocationWatch() {
    if (Install()) g_start = __sanitizer_get_current_allocated_bytes();
    // Both maxima are reset before recording starts, or an allocation on another thread could be
    // lost to the reset.
    g_largest.store(0);
    g_peak.store(g_start);
    g_watching.store(true);
}

AllocationWatch::~AllocationWatch() {
    g_watching.store(false);
}

std::size_t AllocationWatch::Largest() const {
    return g_largest.load();
}

std::size_t AllocationWatch::PeakGrowth() const {
    const std::size_t peak = g_peak.load();
    return peak > g_start ? peak - g_start : 0;
}

bool AllocationWatch::Supported() {
    return Install();
}

} // namespace TestSupport
