#include "platform/net/UDP.h"

#include <algorithm>

namespace VL4 {

// Introductions and probes: a connecting client asks the node it knows to introduce it to one
// of that node's children, which then lets it go ahead; and the three probe steps by which a
// parent learns which of its children a newcomer can reach.

void UDP::OnRelayRequest(const uint8_t* data, size_t, const Endpoint& from) {
    Endpoint candidate;
    if (!Endpoint::ReadRecord(data + 4, candidate)) return;
    const uint32_t now = clock_->Milliseconds();
    if (!limiter_.Allow(from.address, now)) return;
    // Only a client that has been saying hello to us may ask us to introduce it.
    if (!probes_.Contains(from)) return;
    if (!IsConnectedChild(candidate)) return;
    // What a stranger makes us send to a child comes out of its fan-out budget.
    if (!fanOutLimiter_.Allow(from.address, now)) return;
    Send(candidate, Datagram::RelayIntroduce(from));
}

void UDP::OnRelayIntroduce(const uint8_t* data, size_t, const Endpoint& from) {
    Endpoint client;
    if (!Endpoint::ReadRecord(data + 4, client)) return;
    {
        std::lock_guard guard(parent_.lock);
        if (parent_.state != kPeerConnected || parent_.endpoint != from) return;
    }
    if (!introductionLimiter_.Allow(from.address, clock_->Milliseconds())) return;
    Send(client, Datagram::GoAhead());
}

void UDP::OnGoAhead(const uint8_t*, size_t, const Endpoint& from) {
    {
        std::lock_guard guard(parent_.lock);
        if (parent_.state != kPeerHello && parent_.state != kPeerRequest) return;
    }
    {
        std::lock_guard guard(candidateLock_);
        bool known = from == connectTarget_;
        for (uint32_t i = 0; i < candidateCount_ && !known; ++i)
            known = candidates_[i] == from;
        if (!known) return;
        connectTarget_ = from;
    }
    std::lock_guard guard(parent_.lock);
    if (parent_.state == kPeerHello) parent_.state = kPeerRequest;
}

void UDP::OnProbe(const uint8_t* data, size_t, const Endpoint& from) {
    const uint8_t step = data[1];
    Endpoint named;
    if (step > 2 || !Endpoint::ReadRecord(data + 4, named)) return;
    if (!limiter_.Allow(from.address, clock_->Milliseconds())) return;

    uint32_t parentState;
    Endpoint parentEndpoint;
    {
        std::lock_guard guard(parent_.lock);
        parentState = parent_.state;
        parentEndpoint = parent_.endpoint;
    }
    const bool connecting = parentState == kPeerHello || parentState == kPeerRequest;

    if (step == 0) {
        // From our parent, or from a node we are connecting through.
        const bool fromParent = parentState == kPeerConnected && from == parentEndpoint;
        if (!fromParent && !(connecting && IsCandidate(from))) return;
        probes_.AddPartner(named);
        Send(named, Datagram::Probe(1, from));
    } else if (step == 1) {
        // Only from a node that our parent or candidate told us about.
        if (parentState != kPeerConnected && !connecting) return;
        if (!probes_.IsPartner(from)) return;
        Endpoint target;
        {
            std::lock_guard guard(candidateLock_);
            target = connectTarget_;
        }
        Send(target, Datagram::Probe(2, from));
    } else {
        // A newcomer we have not heard from is recorded only when it is one of our children.
        const bool child = IsConnectedChild(from);
        probes_.MarkReachable(from, child, clock_->Milliseconds());
    }
}

} // namespace VL4
