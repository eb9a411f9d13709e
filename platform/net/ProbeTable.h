#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

#include "platform/net/Endpoint.h"

namespace VL4 {

// What a node learns from the three-step probes between itself, its children and the
// newcomers that say hello to it: per newcomer, how often it said hello and whether one of the
// children reached it; and the partners that a probe step 0 named, whose step 1 we pass on.
// Both tables are capped, as strangers grow them.
class ProbeTable {
public:
    struct Entry {
        uint32_t helloCount = 0;
        uint8_t reachable = 0;
        uint32_t lastSeen = 0;
    };

    ProbeTable(size_t maxEntries, size_t maxPartners);

    void Clear();
    size_t Size() const;
    bool Contains(const Endpoint& endpoint) const;
    bool IsReachable(const Endpoint& endpoint) const;
    // The entry of `endpoint`, or an empty one.
    Entry Find(const Endpoint& endpoint) const;

    // Counts a hello; when the table is full, the entry seen least recently makes room.
    void CountHello(const Endpoint& from, uint32_t now);
    // Marks `endpoint` reachable. A new entry is made only when `mayAdd` and there is room.
    void MarkReachable(const Endpoint& endpoint, bool mayAdd, uint32_t now);

    // Remembers a partner; when the list is full, the oldest one is forgotten.
    void AddPartner(const Endpoint& partner);
    bool IsPartner(const Endpoint& endpoint) const;

private:
    const size_t maxEntries_;
    const size_t maxPartners_;
    mutable std::mutex lock_;
    std::map<Endpoint, Entry> entries_;
    std::deque<Endpoint> partners_;
};

} // namespace VL4
