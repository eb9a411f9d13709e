/*
 * Turns the answer to a pending child into reply datagrams and trickles them out. Answer stores
 * the reply bytes in the slot, QueueReply snapshots the slot into a list of ready datagrams, and
 * PaceThread sends one datagram per reply in each round. The slot lock and paceLock_ are taken one
 * after the other, never nested, so the two sides cannot deadlock over them.
 */
#include "platform/net/UDP.h"

#include "platform/net/Fragments.h"

namespace VL4 {

// The answers to complete requests: an accept or a reject, sent fragment by fragment from the
// pace thread and repeated when the client asks again.

void UDP::AcceptChild(uint32_t slot, uint32_t value, const uint8_t* reply, int length) {
    Answer(ReplyKind::Accept, slot, value, reply, length);
}

void UDP::RejectChild(uint32_t slot, uint32_t value, const uint8_t* reply, int length) {
    Answer(ReplyKind::Reject, slot, value, reply, length);
}

// The first answer moves a pending slot to its answered state and keeps the bytes. A later call of
// the same kind ignores its value, reply and length and only queues the stored reply again; the
// opposite kind does nothing.
void UDP::Answer(ReplyKind kind, uint32_t slot, uint32_t value, const uint8_t* reply, int length) {
    if (slot >= slotCount_) return;
    const uint32_t answered = kind == ReplyKind::Accept ? kPeerConnected : kPeerRejected;
    PeerRecord& r = children_[slot];
    {
        std::lock_guard guard(r.lock);
        if (r.state == kPeerPending) {
            // While the slot is still pending no reply has been stored, so there is nothing to
            // repeat.
            if (length == kResendReply) return;
            if (length < 0 || size_t(length) > Datagram::kMaxPayload || (length > 0 && !reply))
                return;
            r.value = value;
            r.replyBytes.assign(reply, reply + length);
            r.requestBytes = {};
            r.requestBits = {};
            r.state = answered;
        } else if (r.state != answered) {
            return;
        }
    }
    QueueReply(kind, slot);
}

void UDP::QueueReply(ReplyKind kind, uint32_t slot) {
    PeerRecord& r = children_[slot];
    PacedReply paced;
    paced.slot = slot;
    {
        std::lock_guard guard(r.lock);
        const uint32_t expected = kind == ReplyKind::Accept ? kPeerConnected : kPeerRejected;
        // The slot was unlocked after the caller looked at it, so its state is checked again
        // before the record is copied.
        if (r.state != expected) return;
        paced.to = r.endpoint;
        paced.connectionId = r.connectionId;
        for (const FragmentHeader& f : Fragments::Split(r.replyBytes.size())) {
            if (kind == ReplyKind::Accept)
                paced.datagrams.push_back(
                    Datagram::AcceptFragment(static_cast<uint8_t>(slot), r.connectionId, r.endpoint,
                                             r.value, f, r.replyBytes.data()));
            else
                paced.datagrams.push_back(
                    Datagram::RejectFragment(r.value, f, r.replyBytes.data()));
        }
    }
    std::lock_guard guard(paceLock_);
    for (PacedReply& p : paced_) {
        if (p.slot != slot) continue;
        // A repeat of the reply still on its way adds nothing; a reply to an earlier client of
        // the slot is not wanted any more.
        if (p.connectionId != paced.connectionId || p.to != paced.to) p = std::move(paced);
        return;
    }
    paced_.push_back(std::move(paced));
    paceChanged_.notify_all();
}

void UDP::PaceThread(std::stop_token stop) {
    struct Out {
        uint32_t slot, connectionId;
        Endpoint to;
        std::vector<uint8_t> datagram;
    };
    std::vector<Out> round;
    for (;;) {
        bool more;
        {
            std::unique_lock lock(paceLock_);
            paceChanged_.wait(lock, stop, [this] { return !paced_.empty(); });
            if (stop.stop_requested()) return;
            round.clear();
            // One datagram per reply and round keeps a long reply from holding back the others:
            // replies of three and one datagrams make rounds of two, one and one. Finished replies
            // are erased below, which keeps next a valid index for the following round.
            for (PacedReply& p : paced_)
                round.push_back({p.slot, p.connectionId, p.to, std::move(p.datagrams[p.next++])});
            std::erase_if(paced_, [](const PacedReply& p) { return p.next == p.datagrams.size(); });
            more = !paced_.empty();
        }
        for (Out& o : round) {
            PeerRecord& r = children_[o.slot];
            {
                // The slot may have been left or given to somebody else meanwhile.
                std::lock_guard guard(r.lock);
                if ((r.state != kPeerConnected && r.state != kPeerRejected) ||
                    r.connectionId != o.connectionId || r.endpoint != o.to)
                    continue;
            }
            Send(o.to, std::move(o.datagram));
        }
        // With nothing left the loop goes straight back to the wait, so the next reply starts
        // without a pacing delay.
        if (more && !clock_->SleepFor(kPaceMs, stop)) return;
    }
}

} // namespace VL4
