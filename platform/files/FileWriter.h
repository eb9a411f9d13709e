#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace VL4 {

// Plain binary file writer. Move-only: each open stream has one owner.
class FileWriter {
public:
    FileWriter() = default;
    virtual ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;
    FileWriter(FileWriter&& other) noexcept;
    FileWriter& operator=(FileWriter&& other) noexcept;

    // Creates or truncates path (a data path, CP932); closes any stream already open first.
    virtual bool Open(const std::string& path);
    virtual bool Open(const char* path);
    virtual void Close();
    // Writes count bytes as one block; a zero-byte write to an open stream succeeds.
    virtual bool Write(const void* data, std::uint32_t count);
    virtual std::uint32_t Seek(std::int32_t offset, int origin);
    virtual std::uint32_t Tell();

    bool IsOpen() const { return m_stream != nullptr; }
    std::uint32_t GetLastWrite() const { return m_lastWrite; }

private:
    std::FILE* m_stream = nullptr;
    std::uint32_t m_lastWrite = 0;
};

} // namespace VL4
