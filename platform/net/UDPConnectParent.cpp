#include "platform/net/UDP.h"

#include <algorithm>
#include <limits>

#include "platform/files/ByteOrder.h"
#include "platform/net/Fragments.h"

namespace VL4 {

// The parent side of the connect procedure: hellos answered with a go-ahead or a redirect to a
// child with room, and request fragments gathered into a claimed slot.

void UDP::OnHello(const uint8_t* data, size_t, const Endpoint& from) {
    if (slotCount_ == 0) return;
    if (!std::equal(applicationId_.begin(), applicationId_.end(), data + 1)) return;
    const uint32_t now = clock_->Milliseconds();
    if (!limiter_.Allow(from.address, now)) return;
    const uint32_t id = LoadU32LE(data + 20);

    std::vector<std::pair<uint32_t, Endpoint>> connected;
    for (uint32_t i = 0; i < slotCount_; ++i) {
        std::lock_guard guard(children_[i].lock);
        if (children_[i].state != kPeerConnected) continue;
        if (children_[i].endpoint == from && children_[i].connectionId == id) return;
        connected.emplace_back(i, children_[i].endpoint);
    }

    // Probing writes to every child; a stranger's hellos may make us do that only so often.
    const bool probe = !connected.empty() && fanOutLimiter_.Allow(from.address, now);
    for (const auto& [slot, endpoint] : connected) {
        const bool reachable = probes_.IsReachable(endpoint);
        {
            std::lock_guard guard(children_[slot].lock);
            if (children_[slot].reachable == 0 && reachable) children_[slot].reachable = 1;
        }
        probes_.CountHello(from, now);
        if (!probe) continue;
        Send(from, Datagram::Probe(0, endpoint));
        Send(endpoint, Datagram::Probe(0, from));
    }
    const ProbeTable::Entry seen = probes_.Find(from);
    const uint32_t helloCount = seen.helloCount;
    const bool fromReachable = seen.reachable != 0;

    const uint32_t n = static_cast<uint32_t>(connected.size());
    const uint32_t m = slotCount_;
    if (n < m) {
        const bool lastSlot = n != 0 && n == m - 1;
        if (!lastSlot || fromReachable) {
            Send(from, Datagram::GoAhead());
            return;
        }
        if (helloCount < kHellosBeforeRedirect) return;
    }
    SendRedirect(from);
}

void UDP::SendRedirect(const Endpoint& to) {
    struct Child {
        uint32_t slot;
        Endpoint endpoint;
        uint32_t freeSlots, subtreeFree;
        bool usable;
    };
    std::vector<Child> children;
    for (uint32_t i = 0; i < slotCount_; ++i) {
        PeerRecord& r = children_[i];
        std::lock_guard guard(r.lock);
        children.push_back({i, r.endpoint, r.freeSlots, r.subtreeFreeSlots,
                            r.state == kPeerConnected && r.reachable != 0});
    }
    std::vector<uint32_t> picks;
    const size_t limit = std::min<size_t>(Datagram::kMaxRedirectCandidates, slotCount_);
    while (picks.size() < limit) {
        uint32_t highest = 0, lowest = std::numeric_limits<uint32_t>::max();
        int best = -1, fallback = -1;
        for (size_t i = 0; i < children.size(); ++i) {
            const Child& c = children[i];
            if (!c.usable || std::find(picks.begin(), picks.end(), i) != picks.end()) continue;
            if (c.freeSlots >= highest) {
                fallback = static_cast<int>(i);
                highest = c.freeSlots;
                if (c.subtreeFree != 0 && c.subtreeFree < lowest) {
                    best = static_cast<int>(i);
                    lowest = c.subtreeFree;
                }
            }
        }
        const int pick = best >= 0 ? best : fallback;
        if (pick < 0) break;
        picks.push_back(static_cast<uint32_t>(pick));
    }
    if (picks.empty()) return;
    {
        // The first pick will probably take the client: count it as taken until its next ping.
        PeerRecord& r = children_[children[picks[0]].slot];
        std::lock_guard guard(r.lock);
        if (r.freeSlots != 0) --r.freeSlots;
        if (r.subtreeFreeSlots != 0) --r.subtreeFreeSlots;
    }
    std::array<Endpoint, Datagram::kMaxRedirectCandidates> list{};
    for (size_t i = 0; i < picks.size(); ++i)
        list[i] = children[picks[i]].endpoint;
    Send(to, Datagram::Redirect(to, list.data(), static_cast<uint32_t>(picks.size())));
}

void UDP::OnRequestFragment(const uint8_t* data, size_t, const Endpoint& from) {
    if (slotCount_ == 0) return;
    if (!std::equal(applicationId_.begin(), applicationId_.end(), data + 1)) return;
    const FragmentHeader f = Datagram::ReadFragmentHeader(data);
    if (!Fragments::IsWellFormed(f)) return;
    const uint32_t id = LoadU32LE(data + 20);
    const uint32_t value = LoadU32LE(data + 24);
    const uint8_t* bytes = data + Datagram::FragmentDataOffset(data[0]);
    const uint32_t now = clock_->Milliseconds();

    for (uint32_t i = 0; i < slotCount_; ++i) {
        PeerRecord& r = children_[i];
        std::unique_lock guard(r.lock);
        if (r.endpoint != from || r.connectionId != id) continue;
        if (r.state == kPeerConnected || r.state == kPeerRejected) {
            // The client has not heard our answer yet. Repeat it, but at most once per step
            // of its connect thread, so that a request cannot be turned into a reply flood.
            if (r.replyResent && now - r.replyResentAt < kReplyResendMs) return;
            r.replyResent = true;
            r.replyResentAt = now;
            const ReplyKind kind =
                r.state == kPeerConnected ? ReplyKind::Accept : ReplyKind::Reject;
            guard.unlock();
            QueueReply(kind, i);
            return;
        }
        if (r.state != kPeerPending) continue;
        if (IsStale(r, now)) {
            // Its fragments kept the slot from falling silent, not from growing old.
            FreeSlot(r);
            guard.unlock();
            barred_.Bar(from.address, now);
            return;
        }
        if (f.total != r.requestBytes.size() || value != r.value) return;
        if (!Fragments::Store(r.requestBits, r.requestBytes, f, bytes)) return;
        r.silence = 0;
        if (r.requestReported || !Fragments::IsComplete(r.requestBits)) return;
        r.requestReported = true;
        const std::vector<uint8_t> request = r.requestBytes;
        guard.unlock();
        Raise([&](IUDPReceiveCallback& c) {
            c.OnConnectRequest(i, value, request.data(), request.size());
        });
        return;
    }

    // A new request claims a slot. One address may hold only a few pending slots at a time,
    // and none for a while after one of them went stale, so strangers cannot keep the slots
    // with requests that never complete.
    uint32_t pendingFromAddress = 0;
    uint32_t claim = slotCount_;
    std::vector<uint32_t> staleAddresses;
    for (uint32_t i = 0; i < slotCount_; ++i) {
        std::lock_guard guard(children_[i].lock);
        PeerRecord& r = children_[i];
        if (IsStale(r, now)) {
            staleAddresses.push_back(r.endpoint.address);
            FreeSlot(r);
        }
        if (r.state == kPeerPending && r.endpoint.address == from.address) ++pendingFromAddress;
        if ((r.state == kPeerFree || r.state == kPeerRejected) && claim == slotCount_) claim = i;
    }
    for (const uint32_t address : staleAddresses)
        barred_.Bar(address, now);
    if (claim == slotCount_ || pendingFromAddress >= kMaxPendingPerAddress) return;
    if (barred_.IsBarred(from.address, now)) return;
    // Only this thread claims slots, so the one found above is still free or rejected.
    if (!limiter_.Allow(from.address, now)) return;

    PeerRecord& r = children_[claim];
    std::unique_lock guard(r.lock);
    FreeSlot(r);
    r.endpoint = from;
    r.connectionId = id;
    r.value = value;
    r.silence = 0;
    r.claimedAt = now;
    r.freeSlots = 0;
    r.subtreeFreeSlots = 0;
    Fragments::Begin(r.requestBits, r.requestBytes, f);
    Fragments::Store(r.requestBits, r.requestBytes, f, bytes);
    r.state = kPeerPending;
    if (!Fragments::IsComplete(r.requestBits)) return;
    r.requestReported = true;
    const std::vector<uint8_t> request = r.requestBytes;
    guard.unlock();
    Raise([&](IUDPReceiveCallback& c) {
        c.OnConnectRequest(claim, value, request.data(), request.size());
    });
}

// Only a request that never completed goes stale: a complete one waits for our own answer,
// however long our game takes to give it, and its client keeps asking meanwhile.
bool UDP::IsStale(const PeerRecord& r, uint32_t now) {
    return r.state == kPeerPending && !r.requestReported && now - r.claimedAt >= kPendingLifetimeMs;
}

} // namespace VL4
