#pragma once
// An actor's place in a tree of parents and children. The parent places its children after its
// own move; a child knows its offset from the parent. Children are kept most recently attached
// first, as siblings of one intrusive list, so attaching and detaching never allocate. Records
// come from one pool of fixed-size records whose free list stays in address order.
#include <cstdint>

namespace Tarn {

class Actor2D;

struct ActorLink {
    // A record from the pool, or null when memory is exhausted.
    static ActorLink* Make(Actor2D* self);
    // Back to the pool; the record must be detached first.
    static void Free(ActorLink* link);

    // Puts this actor at the front of parent's children (parent must have a link).
    void AttachTo(ActorLink& parentLink, Actor2D* parentActor);
    // Leaves the parent's children; parent becomes null.
    void Detach();

    Actor2D* self = nullptr;
    Actor2D* parent = nullptr;
    ActorLink* parentLink = nullptr;
    float offsetX = 0;
    float offsetY = 0;
    // This actor's node in the parent's children.
    ActorLink* previousSibling = nullptr;
    ActorLink* nextSibling = nullptr;
    // The children, most recently attached first.
    ActorLink* firstChild = nullptr;
    std::uint32_t childCount = 0;
};

} // namespace Tarn
