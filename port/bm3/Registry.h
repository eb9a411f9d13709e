#pragma once
// A name registry of the runtime: names resolve to the handles the host registered under them.
// Loaders, the effect worker and the device handlers use it at once, so it has its own lock.
#include <map>
#include <mutex>
#include <string>

namespace port::bm3 {

template <class Handle> class Registry {
public:
    // Registers (or re-registers) `handle` under `name`.
    void Add(const std::u16string& name, Handle* handle) {
        std::lock_guard lock(mu_);
        entries_[name] = handle;
    }
    // Forgets `name` only while it still names `handle`, so a handle that goes after a newer
    // one took its name does not take the newer one's entry with it.
    void Remove(const std::u16string& name, const Handle* handle) {
        std::lock_guard lock(mu_);
        auto it = entries_.find(name);
        if (it != entries_.end() && it->second == handle) entries_.erase(it);
    }
    Handle* Find(const std::u16string& name) const {
        std::lock_guard lock(mu_);
        auto it = entries_.find(name);
        return it == entries_.end() ? nullptr : it->second;
    }
    std::size_t Size() const {
        std::lock_guard lock(mu_);
        return entries_.size();
    }

private:
    mutable std::mutex mu_;
    std::map<std::u16string, Handle*> entries_;
};

} // namespace port::bm3
