#pragma once
// The plain disk stream that writes when no factory is installed: files created or truncated.
#include "mise/io/DiskFileIO.h"

namespace Mise {

class FileIO_DefaultWriter : public DiskFileIO {
public:
    bool Open(const char* path) override { return OpenHandle(path, file_handle::Mode::Write); }
    bool Read(void*, std::uint32_t) override { return false; }
    bool Write(const void* buffer, std::uint32_t n) override {
        return m_handle.Write(buffer, n) != 0;
    }
};

} // namespace Mise
