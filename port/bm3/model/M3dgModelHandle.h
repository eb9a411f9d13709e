#pragma once
// A model handle over a model file image in memory, with the runtime's model object built on
// it. Nothing draws models: the image is kept byte for byte and its device state tracked.
#include <cstddef>
#include <cstdint>

namespace port::bm3::model {

class Model;

class M3dgModelHandle {
public:
    virtual ~M3dgModelHandle() = default;
    virtual const std::uint8_t* Image() const = 0;
    virtual std::size_t ImageSize() const = 0;
};

} // namespace port::bm3::model
