/*
 * Derives a loop file's name and scans its bytes for a loop region; a failed read becomes an empty
 * scan, which finds none.
 */
#include "platform/sound/LoopFile.h"

#include "platform/files/ByteOrder.h"

#include <vector>

namespace VL4 {

std::string LoopFileName(const std::string& music) {
    const std::size_t slash = music.find_last_of("/\\");
    const std::size_t dot = music.find_last_of('.');
    // A dot before the last slash belongs to a folder: "a.b/song" becomes "a.b/song.sfl".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return music + ".sfl";
    return music.substr(0, dot) + ".sfl";
}

bool ReadLoopPoints(const std::uint8_t* bytes, std::size_t size, std::uint32_t* start,
                    std::uint32_t* length) {
    bool haveCue = false;
    std::uint32_t cue = 0, labelled = 0;
    // The size is tested first because size - 4 would wrap around below four bytes.
    for (std::size_t i = 0; size >= 4 && i <= size - 4; ++i) {
        const bool fits = i + 20 <= size;
        if (bytes[i] == 'c' && bytes[i + 1] == 'u' && bytes[i + 2] == 'e') {
            if (fits) {
                // The position lies past the tag, chunk size, point count and point id, 4 bytes
                // each; a later match replaces it.
                cue = LoadU32LE(bytes + i + 16);
                haveCue = true;
            }
        } else if (bytes[i] == 'a' && bytes[i + 1] == 'd' && bytes[i + 2] == 't' &&
                   bytes[i + 3] == 'l') {
            // The length follows the list type, the ltxt tag, its size and the cue id.
            if (fits) labelled = LoadU32LE(bytes + i + 16);
        }
    }
    // A cue at sample 0 is a loop over the whole labelled length.
    if (!haveCue || labelled == 0) return false;
    *start = cue;
    *length = labelled;
    return true;
}

bool ReadLoopPoints(SoundStream* file, std::uint32_t* start, std::uint32_t* length) {
    std::vector<std::uint8_t> bytes;
    if (file && file->GetSize() > 0) {
        bytes.resize(file->GetSize());
        if (!file->Read(bytes.data(), static_cast<std::uint32_t>(bytes.size()))) bytes.clear();
    }
    return ReadLoopPoints(bytes.data(), bytes.size(), start, length);
}

} // namespace VL4
