#pragma once
// Plays one motion of a take: one node player per take node, a clock that wraps at the
// motion's duration, curve evaluation and every node's matrix in model space times the world
// matrix.
#include "platform/mesh/AlignedMatrix.h"
#include "platform/mesh/TakePlayerNode.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VL4 {

class _Take;

class TakePlayer {
public:
    TakePlayer();
    ~TakePlayer();
    TakePlayer(const TakePlayer&) = delete;
    TakePlayer& operator=(const TakePlayer&) = delete;

    // Appends the take when it is the first or has the first one's structure.
    bool AddTake(const std::shared_ptr<_Take>& take);
    // Node players for the first take's nodes; the track forgets its motion.
    void Build();
    // SetTake, then UpdateMatrices.
    bool SetMotion(std::int32_t motion);
    // Starts a motion at clock 0 (high 16 bits: the take's position in the list, low 16 bits:
    // the motion in it). A motion that no take has is refused and the track left as it was.
    bool SetTake(std::int32_t motion);
    // Moves the clock by step, wrapping at the duration (the remainder keeps the sign of the
    // sum), and seeks every node to it.
    void Advance(std::int32_t step);
    void UpdateMatrices();
    // The node player of the first take's node with that name; the root is never found.
    TakePlayerNode* FindNode(const std::string& name) const;
    void Clear();

    // The owner writes the world matrix directly.
    float* GetWorldMatrix() { return world_.m; }
    const TakeTrack& GetTrack() const { return track_; }
    std::uint32_t GetNodeCount() const { return std::uint32_t(nodes_.size()); }
    TakePlayerNode* GetNode(std::uint32_t index) const {
        return index < nodes_.size() ? nodes_[index].get() : nullptr;
    }
    std::size_t GetTakeCount() const { return takes_.size(); }
    // Changes whenever the node players are made again or released; whoever keeps pointers to
    // them compares it first.
    std::uint32_t GetGeneration() const { return generation_; }

private:
    AlignedMatrix world_;
    std::vector<std::shared_ptr<_Take>> takes_;
    std::vector<std::unique_ptr<TakePlayerNode>> nodes_;
    TakeTrack track_;
    std::uint32_t generation_ = 0;
};

} // namespace VL4
