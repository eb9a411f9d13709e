#pragma once
// A loaded model (".m3r"): its whole file image, kept as it is, and the runtime's model object
// over it. Bit 0 of image byte 9 is set while the model's device part exists.
#include "port/bm3/Runtime.h"
#include "port/bm3/model/HandleBase.h"
#include "port/bm3/model/M3dgModelHandle.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace port::d3d9 {
class IDirect3DDevice9;
}

namespace Tarn {

class BMModelHandle : public port::bm3::model::M3dgModelHandle,
                      public port::bm3::model::HandleBase {
public:
    // Images shorter than kMinimumSize have no state byte and are refused by the loader.
    static constexpr std::size_t kMinimumSize = 16;

    BMModelHandle(std::u16string name, std::vector<std::uint8_t> image,
                  port::d3d9::IDirect3DDevice9* device,
                  std::shared_ptr<port::bm3::ModelRegistry> registry);
    ~BMModelHandle() override;

    const std::uint8_t* Image() const override { return image.data(); }
    std::size_t ImageSize() const override { return image.size(); }
    const std::u16string& Name() const { return name; }
    bool HasDeviceResources() const;
    // Device handlers (the worker is stopped then).
    void ReleaseDevice();
    void RestoreDevice(port::d3d9::IDirect3DDevice9* device);

private:
    std::u16string name;
    std::vector<std::uint8_t> image;
    port::bm3::model::Model* model = nullptr;
    std::weak_ptr<port::bm3::ModelRegistry> registry;
};

} // namespace Tarn
