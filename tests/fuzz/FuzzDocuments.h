#pragma once
// What the document harnesses share: one hidden window with the document library's graphics
// over it for the whole process, the scratch folder as game folder, every document class
// registered, and documents and records made by the project's writers.

#include "tests/fuzz/FuzzHarness.h"

#include <memory>
#include <string>
#include <string_view>

namespace Mise {
class ISerializable;
class MiseData;
} // namespace Mise

namespace TestSupport {
class HeadlessGraphics;
}

namespace KstFuzz {

// The process's hidden 64 x 64 window and device, made at the first call (null when no device
// can be made).
TestSupport::HeadlessGraphics* HeadlessHost();

// Once per process: enters the scratch folder, makes the headless device and the document back
// end over it (the graphics instance, reading files through the package layer as the program
// does) and registers the model's and the layouts' classes. Aborts when no device can be made:
// a document harness that draws nothing finds little.
void EnterDocumentWorld();

// Clears the screen and runs draw inside a scene of the document device.
void DocumentFrame(void (*draw)(void*), void* context);
template <class Draw> void DocumentFrame(Draw&& draw) {
    DocumentFrame([](void* d) { (*static_cast<Draw*>(d))(); }, &draw);
}

// The document a writer description makes; aborts on a faulty description (a broken seed
// generator).
std::unique_ptr<Mise::MiseData> DescribedDocument(std::string_view description);
// Its document file ("MSE1" and the record).
Bytes DescribedFile(std::string_view description);
// The object's record as its own Save writes it; aborts when it does not save.
Bytes SavedRecord(Mise::ISerializable& object);

// The description of a 64 x 64 document whose one layer shows a tile map (layout Map2DLayout,
// no placements) over tile resource 1, which names chipFile.
std::string TileMapDescription(const std::string& chipFile);
// A PNG file of an RGB picture whose neighbouring texels differ.
Bytes PatternPicture(int width, int height);

} // namespace KstFuzz
