#pragma once
// What the plain disk streams share: a file handle, its position and size, and the handle
// itself for those who ask for it.
#include "mise/io/IFileIO.h"
#include "mise/io/file_handle.h"

namespace Mise {

class DiskFileIO : public IFileIO {
public:
    int Seek(int offset, int origin) override;
    void Close() override { m_handle = file_handle(); }
    bool QueryInterface(const std::type_info& type, void** out) override;
    std::int64_t GetSize() override { return m_handle.Size(); }

protected:
    bool OpenHandle(const char* path, file_handle::Mode mode);

    file_handle m_handle;
};

} // namespace Mise
