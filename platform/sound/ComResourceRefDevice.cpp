/*
 * Builds the shared empty holder once, on first use, thread-safely.
 */
#include "platform/sound/ComResourceRefDevice.h"

namespace VL4 {

const BufferHolder& EmptyBufferHolder() {
    static const BufferHolder empty = std::make_shared<ComResourceRefDevice>();
    return empty;
}

} // namespace VL4
