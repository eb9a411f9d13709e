#pragma once
// The plain disk stream used when no factory is installed.
#include "mise/io/IFileIO.h"
#include "mise/io/file_handle.h"

namespace Mise {

class FileIO_DefaultWriter : public IFileIO {
public:
    bool Open(const char* path) override;
    bool Read(void* buffer, std::uint32_t n) override;
    bool Write(const void* buffer, std::uint32_t n) override;
    int Seek(int offset, int origin) override;
    void Close() override { m_handle = file_handle(); }
    bool QueryInterface(const std::type_info& type, void** out) override;
    std::int64_t GetSize() override { return m_handle.Size(); }

private:
    file_handle m_handle;
};

} // namespace Mise
