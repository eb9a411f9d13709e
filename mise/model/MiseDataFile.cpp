/*
 * Puts the twelve-byte head in front of a document's record, writing either straight to a caller's
 * stream or into memory first, so that a failed record touches no file.
 */
#include "mise/binder/ObjectRecord.h"
#include "mise/binder/RecordIO.h"
#include "mise/io/MemoryWriter.h"
#include "mise/model/MiseData.h"
#include "platform/files/ReplaceFileContents.h"

namespace Mise {

namespace {

bool WriteHead(IFileIO* io) {
    return io && WriteU32(io, MiseData::FileMagic) && WriteU32(io, std::uint32_t(RecordVersion)) &&
           WriteU32(io, 0);
}

} // namespace

bool MiseData::SaveFile(IFileIO* io) {
    return WriteHead(io) && Save(io);
}

bool MiseData::SaveToFile(const char* path) {
    if (!path || !*path) return false;
    // Set before SaveRecord, which names the external scripts after it; it keeps the new path even
    // when saving fails.
    scriptBasePath = ScriptBasePath(path);
    MemoryWriter out;
    ScriptFiles files;
    if (!WriteHead(&out) || !SaveRecord(&out, files) || !WriteScriptFiles(files)) return false;
    const std::vector<std::uint8_t>& bytes = out.Bytes();
    return VL4::ReplaceFileContents(path, bytes.data(), bytes.size());
}

} // namespace Mise
