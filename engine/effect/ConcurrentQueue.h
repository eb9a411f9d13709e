/*
 * Guards a deque with one mutex that each method holds for its whole run. The test for an item and
 * its removal are one step in try_pop, so consumers need no separate call to empty first.
 */
#pragma once
// A first-in first-out queue that any thread may push to and pop from.
#include <deque>
#include <mutex>

namespace Tarn {

template <class T> class ConcurrentQueue {
public:
    void push(T value) {
        std::lock_guard lock(mu);
        items.push_back(std::move(value));
    }
    // Never waits: on an empty queue it returns false at once and leaves out untouched.
    bool try_pop(T& out) {
        std::lock_guard lock(mu);
        if (items.empty()) return false;
        out = std::move(items.front());
        items.pop_front();
        return true;
    }
    bool empty() const {
        std::lock_guard lock(mu);
        return items.empty();
    }
    // Another thread may change the count before the caller uses it.
    std::size_t unsafe_size() const {
        std::lock_guard lock(mu);
        return items.size();
    }
    void clear() {
        std::lock_guard lock(mu);
        items.clear();
    }

private:
    mutable std::mutex mu;
    std::deque<T> items;
};

} // namespace Tarn
