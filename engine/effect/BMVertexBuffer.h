#pragma once
// One vertex buffer lent to one effect: taken from the adapter when made, given back when it
// goes. The index is -1 when every buffer was lent.
#include <cstdint>

namespace Tarn {

class IBM;

class BMVertexBuffer {
public:
    explicit BMVertexBuffer(IBM* adapter);
    ~BMVertexBuffer();
    BMVertexBuffer(const BMVertexBuffer&) = delete;
    BMVertexBuffer& operator=(const BMVertexBuffer&) = delete;

    std::int32_t Index() const { return index; }

private:
    IBM* adapter;
    std::int32_t index;
};

} // namespace Tarn
