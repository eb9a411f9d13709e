#pragma once
// A first-in first-out queue that any thread may push to and pop from.
#include <deque>
#include <mutex>

namespace Tarn {

template <class T> class ConcurrentQueue {
public:
    void push(T value) {
        std::lock_guard lock(mu_);
        items_.push_back(std::move(value));
    }
    bool try_pop(T& out) {
        std::lock_guard lock(mu_);
        if (items_.empty()) return false;
        out = std::move(items_.front());
        items_.pop_front();
        return true;
    }
    bool empty() const {
        std::lock_guard lock(mu_);
        return items_.empty();
    }
    std::size_t unsafe_size() const {
        std::lock_guard lock(mu_);
        return items_.size();
    }
    void clear() {
        std::lock_guard lock(mu_);
        items_.clear();
    }

private:
    mutable std::mutex mu_;
    std::deque<T> items_;
};

} // namespace Tarn
