#pragma once
// The particle runtime's process-wide side: settings, the host's allocator, vertex manager and
// registries, the device programs, models, relocation of binaries, and making and destroying
// instances.
//
// Our runtime plays the descriptions of BinaryLayout.h. A binary whose description is anything
// else still gets an instance: an inert one that ends at its first step. It is reported on the
// console once per binary.
#include "port/bm3/Effect.h"
#include "port/bm3/MemoryAllocatorInterface.h"
#include "port/bm3/Registry.h"
#include "port/bm3/VertexManagerInterface.h"
#include "port/bm3/bmsln/HandleBase.h"
#include "port/bm3/model/HandleBase.h"
#include "port/bm3/texture/HandleBase.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace port::d3d9 {
class IDirect3DDevice9;
class IDirect3DTexture9;
} // namespace port::d3d9

namespace port::bm3 {

namespace model {
class Model;
}

using TextureRegistry = Registry<texture::HandleBase>;
using ModelRegistry = Registry<model::HandleBase>;
using BinaryRegistry = Registry<bmsln::HandleBase>;

class Runtime {
public:
    // --- settings and lifetime
    static void SetGlobalSettings(bool initialised, float factor, float frameRate);
    static float Factor();
    static float FrameRate();
    static void Initialise();
    static bool IsInitialised();
    static void Shutdown();
    static void InstallAllocator(MemoryAllocatorInterface* allocator);
    // Makes the runtime's programs on the device; false when the device refuses them.
    static bool SetupDevice(port::d3d9::IDirect3DDevice9* device);
    // Sets the runtime's declaration and programs on the device it was set up with.
    static bool ApplyPrograms(port::d3d9::IDirect3DDevice9* device, bool textured);
    static void SetDeviceReady(bool ready);
    static bool IsDeviceReady();
    static void InstallRegistries(std::shared_ptr<TextureRegistry> textures,
                                  std::shared_ptr<ModelRegistry> models,
                                  std::shared_ptr<BinaryRegistry> binaries);
    static std::shared_ptr<TextureRegistry> Textures();
    static std::shared_ptr<ModelRegistry> Models();
    static std::shared_ptr<BinaryRegistry> Binaries();
    static void InstallVertexManager(VertexManagerInterface* manager);
    static VertexManagerInterface* VertexManager();

    // --- memory: blocks carry a 16-byte header that records their size
    static void* Allocate(std::size_t bytes);
    static void Free(void* block);
    static std::int64_t AllocatedBytes();

    // --- textures bound for the next draw (game thread)
    static void BindTexture(int stage, port::d3d9::IDirect3DTexture9* texture);
    static port::d3d9::IDirect3DTexture9* BoundTexture(int stage);

    // --- models: kept as they are; bit 0 of byte 9 says their device part exists
    static model::Model* CreateModelObject(const std::uint8_t* image, std::size_t size);
    static void DestroyModelObject(model::Model* model);
    static void InitModelDevice(std::uint8_t* image, std::size_t size,
                                port::d3d9::IDirect3DDevice9* device);
    static void ReleaseModelDevice(std::uint8_t* image, std::size_t size);

    // --- binaries
    // Prepares an image whose relocated bit is clear: rebases the description's offsets and
    // checks them against the image. False, with the image unchanged, when the description is
    // not ours or does not fit.
    static bool RelocateBinary(std::uint8_t* image, std::size_t size);

    // --- instances
    // A new instance of the description at `description` (byte 128 of `image`); inert when
    // the description is not one we can play. Null only when memory runs out.
    static Effect* CreateInstance(const std::uint8_t* description, const std::uint8_t* image,
                                  std::size_t size, bmsln::HandleBase* owner);
    // Tears the instance down and gives its memory back.
    static void DestroyInstance(Effect* effect);
    static void Restart(Effect* effect) { effect->Restart(); }
};

} // namespace port::bm3
