#include "engine/anim/AnimationStore.h"

#include <algorithm>

namespace Tarn {

namespace {

// Blocks grow from the first to the largest: a small build takes little, a large file few.
constexpr std::size_t kFirstStoreBlock = 4096;
constexpr std::size_t kLargestStoreBlock = 64 * 1024;

} // namespace

AnimationStore::~AnimationStore() {
    for (auto it = destroyers_.rbegin(); it != destroyers_.rend(); ++it)
        it->destroy(it->object);
    for (std::byte* block : blocks_)
        ::operator delete(block, std::align_val_t(kAlign));
}

void AnimationStore::NewBlock(std::size_t bytes) {
    static_assert((kAlign & (kAlign - 1)) == 0);
    nextBlock_ = nextBlock_ == 0 ? kFirstStoreBlock : std::min(nextBlock_ * 2, kLargestStoreBlock);
    const std::size_t size = std::max(nextBlock_, bytes);
    RoomForOneMore(blocks_);
    cursor_ = static_cast<std::byte*>(::operator new(size, std::align_val_t(kAlign)));
    blocks_.push_back(cursor_);
    left_ = size;
}

} // namespace Tarn
