/*
 * Holds the document library's process-wide setup and makes documents and bytes for seeds.
 * HeadlessHost makes the device once, and EnterDocumentWorld attaches it to the library, so it has
 * to run before DocumentFrame draws through the library's graphics instance. The builders of
 * documents and records end the process through Fail when they get no result, so their callers
 * need no check.
 */
#include "tests/fuzz/FuzzDocuments.h"

#include "mise/graphics/Backend.h"
#include "mise/layout/LayoutBinders.h"
#include "mise/model/MiseData.h"
#include "mise/model/ModelBinders.h"
#include "tests/support/HeadlessDevice.h"
#include "tests/support/MemoryFileIO.h"
#include "tools/lib/MiseDocumentWriter.h"
#include "tools/lib/PNGWriter.h"

namespace KstFuzz {

TestSupport::HeadlessGraphics* HeadlessHost() {
    // Kept for the whole process: the document library keeps using the back end made over it.
    static auto* host = new TestSupport::HeadlessGraphics(64, 64);
    // The host is made only once, so a failed start gives null on later calls too.
    return host->Ok() ? host : nullptr;
}

void EnterDocumentWorld() {
    static const bool entered = [] {
        EnterScratchFolder();
        TestSupport::HeadlessGraphics* host = HeadlessHost();
        if (!host) Fail("no headless device for the document harness");
        Mise::AttachBackend(host->Device(), host->Graphics().get());
        Mise::RegisterModelBinders();
        Mise::RegisterLayoutBinders();
        return true;
    }();
    (void)entered;
}

void DocumentFrame(void (*draw)(void*), void* context) {
    Mise::IGraphics* graphics = *Mise::GetGraphicsInstancePtr();
    graphics->Clear(0, nullptr, port::d3d9::D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    // draw runs even when the scene does not begin, but EndScene is called only to match a
    // BeginScene that succeeded.
    const bool scene = graphics->BeginScene() >= 0;
    draw(context);
    if (scene) graphics->EndScene();
}

std::unique_ptr<Mise::MiseData> DescribedDocument(std::string_view description) {
    std::string error;
    std::unique_ptr<Mise::MiseData> document = Tools::BuildMiseDocument(description, error);
    if (!document) Fail("seed description: " + error);
    return document;
}

Bytes DescribedFile(std::string_view description) {
    std::string error;
    Bytes bytes = Tools::MiseDocumentBytes(description, error);
    // An empty result is the sign of failure here, and error then goes into the message.
    if (bytes.empty()) Fail("seed description: " + error);
    return bytes;
}

Bytes SavedRecord(Mise::ISerializable& object) {
    TestSupport::MemoryFileIO out;
    if (!object.Save(&out)) Fail("a seed object does not save");
    return out.Bytes();
}

std::string TileMapDescription(const std::string& chipFile) {
    return "document stName=map screenWidth=64 screenHeight=64\n"
           "resource ChipResource resourceID=1 stName=tiles stChipFile=" + chipFile + "\n"
           "layer stName=map layerID=1 resourceID=1\n"
           "key beginFrame=0 activeLength=4\n"
           "layout Map2DLayout\n";
}

Bytes PatternPicture(int width, int height) {
    Tools::PngFixture picture;
    picture.colorType = Tools::PngFixture::RGB;
    picture.width = width;
    picture.height = height;
    // Three bytes a texel, row after row, each wrapping at 256: texel 40 is 24, 40, 215. The
    // pattern repeats after 256 texels.
    for (int i = 0; i < width * height; ++i)
        for (std::uint8_t c : {std::uint8_t(i * 7), std::uint8_t(i), std::uint8_t(255 - i)})
            picture.pixels.push_back(c);
    return Tools::WritePNG(picture);
}

} // namespace KstFuzz
