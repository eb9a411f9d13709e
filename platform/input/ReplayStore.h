#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace VL4 {

// The file services that replay files need, in one place: the recorder reads and writes
// files through these alone.
class ReplayStore {
public:
    // A plain file on disk, never a package entry.
    class Reader {
    public:
        Reader() = default;
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        bool Open(const char* path);
        // True only when every byte came.
        bool Read(void* destination, uint32_t count);
        uint32_t GetSize() const { return size_; }
        void Close();

    private:
        std::FILE* file_ = nullptr;
        uint32_t size_ = 0;
    };

    // Writes the bytes to a new file beside the path and renames it over the path, so a
    // failed save never leaves a half-written replay where a good one was.
    static bool WriteReplacing(const char* path, const std::vector<uint8_t>& bytes);
};

} // namespace VL4
