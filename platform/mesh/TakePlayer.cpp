/*
 * Plays motions from a list of takes that share one node tree. Takes are added first, Build then
 * makes a player for each node, SetMotion picks a motion, and Advance followed by UpdateMatrices
 * moves it on. The node players are all given the address of the same track, which holds the
 * current take, motion, clock and duration.
 */
#include "platform/mesh/TakePlayer.h"

#include "platform/gfx/Matrix4.h"
#include "platform/mesh/Take.h"

namespace VL4 {

TakePlayer::TakePlayer() {
    Matrix4::Identity(world_.m);
}

TakePlayer::~TakePlayer() {
    Clear();
}

bool TakePlayer::AddTake(const std::shared_ptr<_Take>& take) {
    if (!take) return false;
    if (!takes_.empty() && !takes_.front()->HasSameStructure(*take)) return false;
    takes_.push_back(take);
    return true;
}

void TakePlayer::Build() {
    if (takes_.empty()) return;
    const _Take& first = *takes_.front();
    nodes_.clear();
    // Pointers handed out by GetNode or FindNode end here, and the new number tells their holders.
    ++generation_;
    nodes_.reserve(first.GetNodeCount());
    for (std::uint32_t i = 0; i < first.GetNodeCount(); ++i) {
        const TakeNode* node = first.GetNode(i);
        std::unique_ptr<TakePlayerNode> player;
        if (i == 0)
            player = std::make_unique<TakePlayerRootNode>();
        else if (node->hasCurves)
            player = std::make_unique<TakeControllerCurveNode>(node, 0);
        else
            player = std::make_unique<TakePlayerNode>();
        player->SetIndex(i);
        // The parent's player must already be in the list, so a parent needs a lower index than
        // its children.
        if (node->parent) player->SetParent(nodes_[node->parent->index].get());
        player->SetTrack(&track_);
        nodes_.push_back(std::move(player));
    }
    // Reset in place, so the address given to the node players stays good.
    track_ = TakeTrack{};
    track_.take = &first;
}

bool TakePlayer::SetMotion(std::int32_t motion) {
    if (!SetTake(motion)) return false;
    UpdateMatrices();
    return true;
}

bool TakePlayer::SetTake(std::int32_t motion) {
    if (takes_.empty() || motion < 0) return false;
    // For 65538, or 0x00010002, this gives take 1 and motion 2.
    const std::uint32_t which = std::uint32_t(motion) >> 16, m = std::uint32_t(motion) & 0xFFFF;
    if (which >= takes_.size() || m >= takes_[which]->GetMotionCount()) return false;
    const _Take& take = *takes_[which];
    track_.motion = motion;
    track_.take = &take;
    track_.clock = 0;
    track_.duration = std::int32_t(take.GetDuration(m));
    // Every take in the list has the first one's node count.
    for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
        // The motion is set before the seek, so the seek to 0 applies to the new curves.
        nodes_[i]->SetMotion(take.GetNode(i), m);
        nodes_[i]->Seek(0);
    }
    return true;
}

void TakePlayer::Advance(std::int32_t step) {
    // A zero duration would make the remainder below divide by zero. With duration 1000, clock 900
    // and step 250 give 150.
    if (track_.duration == 0) {
        track_.clock = 0;
    } else {
        // In 64 bits, so a clock near the limit cannot overflow before it wraps.
        track_.clock = std::int32_t((std::int64_t(track_.clock) + step) % track_.duration);
    }
    for (auto& node : nodes_)
        node->Seek(std::uint32_t(track_.clock));
}

void TakePlayer::UpdateMatrices() {
    for (auto& node : nodes_)
        node->UpdateMatrix();
    // A second pass, so that the world matrix enters only after every node has its own matrix and
    // is applied once to each.
    for (auto& node : nodes_)
        Matrix4::Multiply(node->GetMatrix(), world_.m, node->GetMatrix());
}

TakePlayerNode* TakePlayer::FindNode(const std::string& name) const {
    if (takes_.empty()) return nullptr;
    const std::int32_t index = takes_.front()->FindNodeIndex(name);
    // Rejects both -1 for an unknown name and 0, the root.
    return index > 0 ? GetNode(std::uint32_t(index)) : nullptr;
}

void TakePlayer::Clear() {
    // The node players were made from nodes the takes own, so they go first; the track is reset as
    // it holds a plain pointer to a take.
    nodes_.clear();
    ++generation_;
    takes_.clear();
    track_ = TakeTrack{};
}

} // namespace VL4
