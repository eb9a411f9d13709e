/*
 * Turns a fault in a document into one failure line, labelled with the source file or, failing
 * that, the document's name converted to UTF-8.
 */
#include "mise/model/DocumentReport.h"

#include "mise/model/MiseData.h"
#include "platform/files/FailureReport.h"
#include "port/os/CodePage.h"

#include <mutex>
#include <set>

namespace Mise {

std::string DocumentFileName(const MiseData* document) {
    if (!document) return "a document";
    if (!document->sourceFile.empty()) return document->sourceFile;
    return "the document \"" + ConsoleText(document->stName) + "\"";
}

std::string ConsoleText(std::string_view text) {
    std::string shown;
    port::os::Cp932ToUtf8(text, &shown, port::os::BadText::Mark);
    return shown;
}

void ReportDocumentFault(const MiseData* document, std::string_view what) {
    VL4::ReportFailure(DocumentFileName(document), what);
}

void ReportDocumentFaultOnce(const MiseData* document, std::string_view what) {
    static std::mutex lock;
    static std::set<std::string> said;
    const std::string file = DocumentFileName(document);
    {
        // The lock covers only the set, so the report itself is written after it is released. The
        // key pairs file and message, so one file can still report different faults.
        std::lock_guard hold(lock);
        if (!said.insert(file + '\n' + std::string(what)).second) return;
    }
    VL4::ReportFailure(file, what);
}

} // namespace Mise
