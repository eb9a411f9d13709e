#pragma once
// The plain disk stream that reads when no factory is installed.
#include "mise/io/DiskFileIO.h"

namespace Mise {

class FileIO_DefaultReader : public DiskFileIO {
public:
    bool Open(const char* path) override { return OpenHandle(path, file_handle::Mode::Read); }
    bool Read(void* buffer, std::uint32_t n) override { return m_handle.Read(buffer, n) != 0; }
    bool Write(const void*, std::uint32_t) override { return false; }
};

} // namespace Mise
