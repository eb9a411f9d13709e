#pragma once
// Scene documents ("MSE1" files) made from a short text description, for tests and sample data.
// Every object is made and every value set through the binder its class registered, and the
// file is what the document's own Save writes, so a description yields exactly what the reader
// takes. Classes named by the description (layouts, resource kinds) must be registered before;
// the document model's own classes are registered here.
//
// The description's statements are MiseDocumentFormat below, which `misedoc --help` prints.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Mise {
class MiseData;
}

namespace Tools {

// What a description holds: its statements and their properties.
extern const char* const MiseDocumentFormat;

// Whether a layer's resourceID must name one of the document's resources. Documents made for
// use are checked (misedoc); tests of how a broken document plays may leave a layer unlinked.
enum class LayerLinks { Unchecked, Checked };

// The document described; null, with the line and what is wrong in error, when the
// description is faulty.
std::unique_ptr<Mise::MiseData> BuildMiseDocument(std::string_view description, std::string& error,
                                                  LayerLinks links = LayerLinks::Unchecked);

// The bytes of the document file; empty, with error, when the description is faulty.
std::vector<std::uint8_t> MiseDocumentBytes(std::string_view description, std::string& error,
                                            LayerLinks links = LayerLinks::Unchecked);

// Writes the document file to path; false, with error, when the description is faulty or the
// file cannot be written.
bool WriteMiseDocument(std::string_view description, const std::string& path, std::string& error,
                       LayerLinks links = LayerLinks::Unchecked);

} // namespace Tools
