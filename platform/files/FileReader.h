#pragma once

#include "platform/files/FileIOHooks.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace VL4 {

// Buffered read-only file over the file-IO hooks. Move-only: each open handle has one owner.
class FileReader {
public:
    static constexpr std::uint32_t BufferSize = 65536;

    FileReader();
    virtual ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    FileReader(FileReader&& other) noexcept;
    FileReader& operator=(FileReader&& other) noexcept;

    // Closes any file already open, then opens path (a data path, CP932).
    virtual bool Open(const std::string& path);
    virtual bool Open(const char* path);
    // Closes any file already open, then opens a file the program found on disk (a package
    // archive), as it stands and not through the hooks.
    bool OpenOnDisk(const DiskPath& path);
    virtual void Close();
    // True only when all count bytes were delivered; GetLastRead() tells how many were.
    virtual bool Read(void* destination, std::uint32_t count);
    // origin 0 begin, 1 current (from the logical read position), 2 end; returns the new
    // position reported by the Seek hook. Another origin returns 0 and changes nothing.
    virtual std::uint32_t Seek(std::int32_t offset, int origin);
    virtual std::uint32_t GetSize();
    // The logical read position: the next byte Read will deliver.
    virtual std::uint32_t Tell();
    // FNV-1a over the whole content; 0 when nothing is open. The read position is kept.
    virtual std::uint32_t GetHash();

    bool IsOpen() const;
    std::uint32_t GetLastRead() const { return m_lastRead; }

protected:
    void EmptyBuffer() {
        m_fill = 0;
        m_cursor = 0;
    }
    FileHandle GetHandle() const { return m_handle; }
    // Takes ownership of an already opened handle (the old one is closed first).
    void AdoptHandle(FileHandle handle);
    void SetLastRead(std::uint32_t n) { m_lastRead = n; }
    // Small reads' fast path: when the buffer holds count unread bytes, copies them out and
    // returns true; otherwise returns false and nothing moves (the caller goes through Read).
    bool TakeBuffered(void* destination, std::uint32_t count) {
        if (m_fill - m_cursor < count) return false;
        std::memcpy(destination, m_buffer.get() + m_cursor, count);
        m_cursor += count;
        m_lastRead = count;
        return true;
    }

private:
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::uint32_t m_fill = 0;
    std::uint32_t m_cursor = 0;
    FileHandle m_handle;
    std::uint32_t m_lastRead = 0;
};

} // namespace VL4
