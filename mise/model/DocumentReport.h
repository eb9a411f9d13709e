#pragma once
// What a document's content does that its author would not see on the screen: a key frame that
// is never shown, a font face the system lacks, a height no character can be drawn in, a
// staging the player refuses. Each is a "kst:" line of the program's failures, naming the
// document's file as the package names it.
#include <string>
#include <string_view>

namespace Mise {

class MiseData;

// The file the document was read from; for one made in memory, its name in quotes.
std::string DocumentFileName(const MiseData* document);

// Text of the data (code page 932: layer names, face names) as the console shows it.
std::string ConsoleText(std::string_view text);

// One line, "kst: FILE: WHAT".
void ReportDocumentFault(const MiseData* document, std::string_view what);

// One line, said once in the process: the same fault of the same document again (a layer drawn
// every frame, a document read each time a menu opens) is not said again.
void ReportDocumentFaultOnce(const MiseData* document, std::string_view what);

} // namespace Mise
