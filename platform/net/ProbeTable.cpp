/*
 * Keeps two capped tables under one lock: entries by endpoint and a list of partners. Hellos and
 * reachable marks both stamp lastSeen, which decides the entry that is evicted first. Queries
 * return copies or plain answers, so no reference into a table outlives the lock.
 */
#include "platform/net/ProbeTable.h"

#include <algorithm>

#include "platform/net/ClockStamp.h"

namespace VL4 {

ProbeTable::ProbeTable(size_t maxEntries, size_t maxPartners)
    : maxEntries_(maxEntries), maxPartners_(maxPartners) {}

void ProbeTable::Clear() {
    std::lock_guard guard(lock_);
    entries_.clear();
    partners_.clear();
}

size_t ProbeTable::Size() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

bool ProbeTable::Contains(const Endpoint& endpoint) const {
    std::lock_guard guard(lock_);
    return entries_.contains(endpoint);
}

bool ProbeTable::IsReachable(const Endpoint& endpoint) const {
    // An unknown endpoint gets Find's empty entry and so reads as not reachable. Find takes the
    // lock itself, and the mutex is not recursive, so it must not be held here.
    return Find(endpoint).reachable != 0;
}

ProbeTable::Entry ProbeTable::Find(const Endpoint& endpoint) const {
    std::lock_guard guard(lock_);
    const auto it = entries_.find(endpoint);
    return it == entries_.end() ? Entry{} : it->second;
}

void ProbeTable::CountHello(const Endpoint& from, uint32_t now) {
    std::lock_guard guard(lock_);
    auto it = entries_.find(from);
    if (it == entries_.end()) {
        if (entries_.size() >= maxEntries_)
            entries_.erase(EarliestEntry(entries_, [](const Entry& e) { return e.lastSeen; }));
        it = entries_.emplace(from, Entry{}).first;
    }
    ++it->second.helloCount;
    it->second.lastSeen = now;
}

void ProbeTable::MarkReachable(const Endpoint& endpoint, bool mayAdd, uint32_t now) {
    std::lock_guard guard(lock_);
    auto it = entries_.find(endpoint);
    if (it == entries_.end()) {
        // A full table refuses here instead of evicting, so a mark cannot push out counted hellos.
        if (!mayAdd || entries_.size() >= maxEntries_) return;
        it = entries_.emplace(endpoint, Entry{}).first;
    }
    it->second.reachable = 1;
    it->second.lastSeen = now;
}

void ProbeTable::AddPartner(const Endpoint& partner) {
    std::lock_guard guard(lock_);
    // A repeated partner keeps its old place: with room for 2, adding A, B, A, C forgets A.
    if (std::find(partners_.begin(), partners_.end(), partner) != partners_.end()) return;
    if (partners_.size() >= maxPartners_) partners_.pop_front();
    partners_.push_back(partner);
}

bool ProbeTable::IsPartner(const Endpoint& endpoint) const {
    std::lock_guard guard(lock_);
    return std::find(partners_.begin(), partners_.end(), endpoint) != partners_.end();
}

} // namespace VL4
