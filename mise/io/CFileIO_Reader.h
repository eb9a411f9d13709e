#pragma once
// Reads through the package layer: an entry of the current package set, else a plain file.
#include "mise/io/IFileIO.h"
#include "platform/files/PackageFileReader.h"

namespace Mise {

class CFileIO_Reader : public IFileIO {
public:
    bool Open(const char* path) override { return path && m_reader.Open(path); }
    bool Read(void* buffer, std::uint32_t n) override { return m_reader.Read(buffer, n); }
    bool Write(const void*, std::uint32_t) override { return false; }
    int Seek(int offset, int origin) override { return int(m_reader.Seek(offset, origin)); }
    void Close() override { m_reader.Close(); }
    bool QueryInterface(const std::type_info& type, void** out) override;
    std::int64_t GetSize() override { return m_reader.GetSize(); }

private:
    VL4::PackageFileReader m_reader;
};

} // namespace Mise
