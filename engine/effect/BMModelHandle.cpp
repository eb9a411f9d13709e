/*
 * Pairs a model file image with its device part and its runtime object, building them in the
 * constructor and undoing the steps in reverse in the destructor. The state bit inside the image
 * decides whether device work is due, so repeated ReleaseDevice or RestoreDevice calls do nothing.
 */
#include "engine/effect/BMModelHandle.h"

namespace Tarn {

using port::bm3::Runtime;
namespace layout = port::bm3::layout;

BMModelHandle::BMModelHandle(std::u16string n, std::vector<std::uint8_t> bytes,
                             port::d3d9::IDirect3DDevice9* device,
                             std::shared_ptr<port::bm3::ModelRegistry> r)
    : name(std::move(n)), image(std::move(bytes)), registry(r) {
    RestoreDevice(device);
    model = Runtime::CreateModelObject(image.data(), image.size());
    // Added last, so a lookup through the registry never meets a half-built handle.
    if (r) r->Add(name, this);
}

BMModelHandle::~BMModelHandle() {
    // The registry is held weakly and may already be gone.
    if (auto r = registry.lock()) r->Remove(name, this);
    Runtime::DestroyModelObject(model);
    ReleaseDevice();
}

bool BMModelHandle::HasDeviceResources() const {
    return image.size() > layout::kFlags && (image[layout::kFlags] & layout::kFlagRelocated);
}

void BMModelHandle::ReleaseDevice() {
    if (HasDeviceResources()) Runtime::ReleaseModelDevice(image.data(), image.size());
}

void BMModelHandle::RestoreDevice(port::d3d9::IDirect3DDevice9* device) {
    // The size test is needed here as well, because HasDeviceResources is also false for an image
    // too short to hold the state byte.
    if (image.size() > layout::kFlags && !HasDeviceResources())
        Runtime::InitModelDevice(image.data(), image.size(), device);
}

} // namespace Tarn
