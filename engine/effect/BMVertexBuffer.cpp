/*
 * Borrows a buffer index in the constructor and returns it in the destructor; without an adapter
 * it holds -1 and returns nothing.
 */
#include "engine/effect/BMVertexBuffer.h"

#include "engine/effect/IBM.h"

namespace Tarn {

BMVertexBuffer::BMVertexBuffer(IBM* a) : adapter(a), index(a ? a->AcquireVertexBuffer() : -1) {}

BMVertexBuffer::~BMVertexBuffer() {
    if (adapter) adapter->ReleaseVertexBuffer(index);
}

} // namespace Tarn
