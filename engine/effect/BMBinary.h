#pragma once
// A loaded effect binary (".bmb"): its file image, prepared for the runtime once, the textures,
// models and child binaries its name tables list, and a pool of runtime instances made from it.
#include "engine/effect/ConcurrentQueue.h"
#include "engine/effect/IBMBinary.h"
#include "port/bm3/Runtime.h"
#include "port/bm3/bmsln/HandleBase.h"
#include "port/bm3/texture/HandleBase.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tarn {

class BMModelHandle;

class BMBinary : public port::bm3::bmsln::HandleBase, public IBMBinary {
public:
    BMBinary() = default;
    ~BMBinary() override;

    // Reads the file and resolves its resources through the adapter. False when the file
    // cannot be opened, or is too short for its header, or a name table or name lies outside
    // it; nothing is relocated then.
    bool Load(const std::shared_ptr<IBM>& adapter, const std::string& path);
    // The name the binary is registered under in the runtime.
    void SetName(const std::u16string& name);

    const std::shared_ptr<IBM>& GetBM() override { return adapter; }
    port::bm3::Effect* AcquireInstance() override;
    void ReleaseInstance(port::bm3::Effect* instance) override;
    void DestroyInstances() override;
    void Reserved() override {}

    port::bm3::texture::HandleBase* GetTexture(std::uint32_t index) override;
    std::string Describe() const override { return path; }

    const std::vector<std::uint8_t>& Image() const { return image; }
    const std::vector<std::shared_ptr<port::bm3::texture::HandleBase>>& Textures() const {
        return textures;
    }
    const std::vector<std::shared_ptr<BMModelHandle>>& Models() const { return models; }
    const std::vector<std::shared_ptr<IBMBinary>>& Children() const { return children; }
    std::size_t PooledInstances() const { return freeInstances.unsafe_size(); }

    // The folder that holds `texture/`, `model/` and `bmsln/` for a binary at `path`, with a
    // trailing "/", or empty.
    static std::string BaseFolder(const std::string& path);

private:
    void TearDown(port::bm3::Effect* instance, bool releaseDevice);

    std::shared_ptr<IBM> adapter;
    std::u16string name;
    std::string path;
    std::vector<std::uint8_t> image;
    std::vector<std::shared_ptr<port::bm3::texture::HandleBase>> textures;
    std::vector<std::shared_ptr<BMModelHandle>> models;
    std::vector<std::shared_ptr<IBMBinary>> children;
    ConcurrentQueue<port::bm3::Effect*> freeInstances;
    std::weak_ptr<port::bm3::BinaryRegistry> registry;
};

} // namespace Tarn
