#pragma once
// The document library's graphics over a hidden window, installed as the process-wide instance
// while it lives, recording every texture file it is asked to load and counting its draws. The
// current directory is a fresh game folder meanwhile, where pictures for the documents are
// written.
#include "mise/graphics/CMiseDX_VLCommon.h"
#include "mise/graphics/TextureFile.h"
#include "tests/support/HeadlessDevice.h"
#include "tests/support/TempDir.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ModelTest {

class RecordingBackend final : public Mise::CMiseDX_VLCommon {
public:
    using CMiseDX_VLCommon::CMiseDX_VLCommon;
    Mise::TexturePtr LoadTexture(const char* path) override {
        tried.emplace_back(path ? path : "");
        return CMiseDX_VLCommon::LoadTexture(path);
    }
    port::d3d9::HRESULT DrawPrimitiveUP(port::d3d9::D3DPRIMITIVETYPE type, unsigned count,
                                        const void* vertices, unsigned stride,
                                        port::d3d9::DWORD fvf) override {
        ++draws;
        return CMiseDX_VLCommon::DrawPrimitiveUP(type, count, vertices, stride, fvf);
    }
    std::vector<std::string> tried;
    int draws = 0;
};

class DocumentGraphics {
public:
    explicit DocumentGraphics(int width = 64, int height = 64) : m_host(width, height) {
        if (!m_host.Ok()) return;
        m_backend = std::make_unique<RecordingBackend>(m_host.Device(), m_host.Graphics().get());
        *Mise::GetGraphicsInstancePtr() = m_backend.get();
    }
    ~DocumentGraphics() {
        *Mise::GetGraphicsInstancePtr() = nullptr;
        m_backend.reset();
    }
    DocumentGraphics(const DocumentGraphics&) = delete;
    DocumentGraphics& operator=(const DocumentGraphics&) = delete;

    bool Ok() const { return m_backend != nullptr; }
    RecordingBackend& Backend() { return *m_backend; }
    TestSupport::HeadlessGraphics& Host() { return m_host; }
    port::d3d9::IDirect3DDevice9* Device() const { return m_host.Device(); }

    // A PNG picture of width x height in one colour (0xAARRGGBB) at path in the game folder.
    static bool WritePicture(const std::string& path, int width, int height, std::uint32_t argb) {
        Mise::TexturePicture picture;
        picture.width = width;
        picture.height = height;
        picture.bgra.resize(std::size_t(width) * std::size_t(height) * 4);
        for (std::size_t i = 0; i < picture.bgra.size(); i += 4) {
            picture.bgra[i] = std::uint8_t(argb);
            picture.bgra[i + 1] = std::uint8_t(argb >> 8);
            picture.bgra[i + 2] = std::uint8_t(argb >> 16);
            picture.bgra[i + 3] = std::uint8_t(argb >> 24);
        }
        return Mise::WritePngFile(path.c_str(), picture);
    }

private:
    TestSupport::GameFolder m_folder;
    TestSupport::HeadlessGraphics m_host;
    std::unique_ptr<RecordingBackend> m_backend;
};

} // namespace ModelTest
