/*
 * Keeps a mutex-guarded map from address to the stamp at which its bar ends; a bar that is over
 * stays until a lookup of it or a full table removes it.
 */
#include "platform/net/BarredAddresses.h"

#include "platform/net/ClockStamp.h"

namespace VL4 {

namespace {

bool IsOver(uint32_t until, uint32_t now) {
    // The signed difference survives the clock's wrap: until 5 and now 0xFFFFFFFB differ by 10, so
    // that bar still runs.
    return static_cast<int32_t>(until - now) <= 0;
}

} // namespace

BarredAddresses::BarredAddresses(uint32_t barMs, size_t maxAddresses)
    : barMs_(barMs), maxAddresses_(maxAddresses) {}

void BarredAddresses::Clear() {
    std::lock_guard guard(lock_);
    until_.clear();
}

void BarredAddresses::Bar(uint32_t address, uint32_t now) {
    std::lock_guard guard(lock_);
    // An address already in the table needs no room, so its stamp is simply replaced.
    if (until_.size() >= maxAddresses_ && !until_.contains(address)) {
        std::erase_if(until_, [now](const auto& e) { return IsOver(e.second, now); });
        if (until_.size() >= maxAddresses_)
            until_.erase(EarliestEntry(until_, [](uint32_t until) { return until; }));
    }
    until_[address] = now + barMs_;
}

bool BarredAddresses::IsBarred(uint32_t address, uint32_t now) {
    std::lock_guard guard(lock_);
    const auto it = until_.find(address);
    if (it == until_.end()) return false;
    if (!IsOver(it->second, now)) return true;
    until_.erase(it);
    return false;
}

} // namespace VL4
