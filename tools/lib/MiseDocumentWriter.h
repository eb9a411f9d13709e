#pragma once
// Scene documents ("MSE1" files) made from a short text description, for tests and sample data.
// Every object is made and every value set through the binder its class registered, and the
// file is what the document's own Save writes, so a description yields exactly what the reader
// takes. Classes named by the description (layouts, resource kinds) must be registered before;
// the document model's own classes are registered here.
//
// One statement a line; '#' at the start of a line makes a comment, blank lines are skipped.
// PROPS are KEY=VALUE words: KEY a stored property of the object, VALUE in the binders' text
// form (decimal numbers, bools 0 or 1, strings as they stand). A value holding blanks is written
// in double quotes: KEY="two words" (a value cannot hold a double quote).
//   document PROPS            the document's properties; its script follows when one is given
//   layer PROPS               a new layer, in file order (parents are named by parentID)
//   key PROPS                 a new key frame of the current layer
//   layout CLASS PROPS        the layout of the current key frame, of the class registered as CLASS
//   timeline PROPS            a new time line of the current layer
//   entry FIRST SECOND        a pair of the current time line
//   resource CLASS PROPS      a new resource of the class registered as CLASS
//   nested PROPS              the descriptor of the current resource, a nested document's
//                             (stFilePath, the file without extension, and stFileExt)
//   script PROPS              the source of the current layer's script (the document's before the
//                             first layer and after a document statement): every following line
//                             up to a line "end", each with its line break
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Mise {
class MiseData;
}

namespace Tools {

// The document described; null, with the line and what is wrong in error, when the
// description is faulty.
std::unique_ptr<Mise::MiseData> BuildMiseDocument(std::string_view description, std::string& error);

// The bytes of the document file; empty, with error, when the description is faulty.
std::vector<std::uint8_t> MiseDocumentBytes(std::string_view description, std::string& error);

// Writes the document file to path; false, with error, when the description is faulty or the
// file cannot be written.
bool WriteMiseDocument(std::string_view description, const std::string& path, std::string& error);

} // namespace Tools
