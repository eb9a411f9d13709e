/*
 * Forwards opening, writing, seeking and closing to one inner file writer, while reads are refused
 * and the size is reported as 0 rather than the -1 of an unknown size.
 */
#pragma once
// Writes plain files, created or truncated.
#include "mise/io/IFileIO.h"
#include "platform/files/FileWriter.h"

namespace Mise {

class CFileIO_Writer : public IFileIO {
public:
    // A null path fails here without reaching the writer.
    bool Open(const char* path) override { return path && m_writer.Open(path); }
    bool Read(void*, std::uint32_t) override { return false; }
    bool Write(const void* buffer, std::uint32_t n) override { return m_writer.Write(buffer, n); }
    int Seek(int offset, int origin) override { return int(m_writer.Seek(offset, origin)); }
    void Close() override { m_writer.Close(); }
    bool QueryInterface(const std::type_info& type, void** out) override;
    std::int64_t GetSize() override { return 0; }

private:
    VL4::FileWriter m_writer;
};

} // namespace Mise
