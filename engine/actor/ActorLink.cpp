#include "engine/actor/ActorLink.h"

#include <boost/pool/pool.hpp>

#include <new>

namespace Tarn {

namespace {

// Game thread only, so the pool needs no lock; ordered frees keep the free list in address order
// so records are reused lowest first.
boost::pool<>& Pool() {
    static boost::pool<> pool(sizeof(ActorLink), 64);
    return pool;
}

} // namespace

ActorLink* ActorLink::Make(Actor2D* self) {
    void* memory = Pool().ordered_malloc();
    if (!memory) return nullptr;
    ActorLink* link = ::new (memory) ActorLink();
    link->self = self;
    return link;
}

void ActorLink::Free(ActorLink* link) {
    if (!link) return;
    link->~ActorLink();
    Pool().ordered_free(link);
}

void ActorLink::AttachTo(ActorLink& to, Actor2D* parentActor) {
    Detach();
    parent = parentActor;
    parentLink = &to;
    previousSibling = nullptr;
    nextSibling = to.firstChild;
    if (to.firstChild) to.firstChild->previousSibling = this;
    to.firstChild = this;
    ++to.childCount;
}

void ActorLink::Detach() {
    if (parentLink) {
        if (previousSibling)
            previousSibling->nextSibling = nextSibling;
        else
            parentLink->firstChild = nextSibling;
        if (nextSibling) nextSibling->previousSibling = previousSibling;
        --parentLink->childCount;
    }
    parent = nullptr;
    parentLink = nullptr;
    previousSibling = nextSibling = nullptr;
}

} // namespace Tarn
