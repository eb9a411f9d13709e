/*
 * Reads a file through the hooks, keeping a block of it in memory so that small reads seldom reach
 * the system. The bytes between m_cursor and m_fill are read but not yet delivered, so the
 * handle's own position runs ahead of the caller's by that many. Seek and Tell correct for this
 * gap, and whatever changes the handle or moves it past the buffer empties the buffer as well.
 */
#include "platform/files/FileReader.h"

#include "platform/files/ContentHash.h"
#include "platform/files/SeekOrigin.h"

#include <cstring>
#include <limits>
#include <utility>

namespace VL4 {

FileReader::FileReader() : m_handle(FileIOHooks::Current().InvalidHandle()) {}

FileReader::~FileReader() {
    FileReader::Close();
}

FileReader::FileReader(FileReader&& other) noexcept
    : m_buffer(std::move(other.m_buffer)), m_fill(other.m_fill), m_cursor(other.m_cursor),
      m_handle(other.m_handle), m_lastRead(other.m_lastRead) {
    // The buffer has moved away, so the source must count no unread bytes, or its next Read would
    // copy from a null pointer.
    other.m_fill = other.m_cursor = other.m_lastRead = 0;
    other.m_handle = FileIOHooks::Current().InvalidHandle();
}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
    if (this != &other) {
        FileReader::Close();
        // The source receives this reader's old buffer, which it can fill again if it is reopened.
        std::swap(m_buffer, other.m_buffer);
        m_fill = other.m_fill;
        m_cursor = other.m_cursor;
        m_handle = other.m_handle;
        m_lastRead = other.m_lastRead;
        other.m_fill = other.m_cursor = other.m_lastRead = 0;
        other.m_handle = FileIOHooks::Current().InvalidHandle();
    }
    return *this;
}

bool FileReader::Open(const std::string& path) {
    return Open(path.c_str());
}

bool FileReader::Open(const char* path) {
    // The old handle is closed even when the new path is refused: a reader never leaks one.
    FileReader::Close();
    m_lastRead = 0;
    if (!path) return false;
    auto& hooks = FileIOHooks::Current();
    m_handle = hooks.Open(path);
    EmptyBuffer();
    return hooks.IsValid(m_handle);
}

bool FileReader::OpenOnDisk(const DiskPath& path) {
    AdoptHandle(OpenDiskFileForRead(path));
    return FileIOHooks::Current().IsValid(m_handle);
}

void FileReader::AdoptHandle(FileHandle handle) {
    FileReader::Close();
    m_handle = handle;
    EmptyBuffer();
    m_lastRead = 0;
}

void FileReader::Close() {
    auto& hooks = FileIOHooks::Current();
    if (hooks.IsValid(m_handle)) {
        hooks.Close(m_handle);
        m_handle = hooks.InvalidHandle();
    }
    EmptyBuffer();
}

bool FileReader::IsOpen() const {
    return FileIOHooks::Current().IsValid(m_handle);
}

bool FileReader::Read(void* destination, std::uint32_t count) {
    auto* out = static_cast<std::uint8_t*>(destination);
    std::uint32_t buffered = m_fill - m_cursor;
    // A zero-byte read ends here and succeeds even with no file open; the buffer may not exist
    // yet, hence the check on count.
    if (buffered >= count) {
        if (count) std::memcpy(out, m_buffer.get() + m_cursor, count);
        m_cursor += count;
        m_lastRead = count;
        return true;
    }
    auto& hooks = FileIOHooks::Current();
    if (!hooks.IsValid(m_handle)) {
        m_lastRead = 0;
        return false;
    }
    std::uint32_t r = buffered;
    if (r) std::memcpy(out, m_buffer.get() + m_cursor, r);
    std::uint32_t need = count - r;
    // With 100 bytes buffered, a request for 300 copies those, refills the buffer and takes 200
    // more; a request for 70000 leaves 69900 to fetch, at least BufferSize, and skips the buffer.
    if (need >= BufferSize) {
        // Large requests go straight to the destination.
        std::uint32_t got = 0;
        hooks.Read(m_handle, out + r, need, &got);
        if (got > need) got = need;
        EmptyBuffer();
        m_lastRead = r + got;
        return m_lastRead == count;
    }
    if (!m_buffer) m_buffer.reset(new std::uint8_t[BufferSize]);
    std::uint32_t got = 0;
    hooks.Read(m_handle, m_buffer.get(), BufferSize, &got);
    if (got > BufferSize) got = BufferSize;
    m_fill = got;
    // The file ended early: what came is delivered, and m_lastRead tells how much of the
    // destination is filled.
    if (got < need) {
        if (got) std::memcpy(out + r, m_buffer.get(), got);
        m_cursor = got;
        m_lastRead = r + got;
        return false;
    }
    std::memcpy(out + r, m_buffer.get(), need);
    m_cursor = need;
    m_lastRead = count;
    return true;
}

std::uint32_t FileReader::Seek(std::int32_t offset, int origin) {
    // An unknown origin moves nothing, so it must not drop the buffered bytes either.
    if (!IsSeekOrigin(origin)) return 0;
    std::int64_t target = offset;
    // With m_fill 65536 and m_cursor 100, moving by 10 asks the handle for 10 - 65436 = -65426,
    // which lands on 110.
    if (origin == kSeekCurrent) {
        // Count from the logical read position, not from the end of what was buffered.
        target -= static_cast<std::int64_t>(m_fill - m_cursor);
        // Refused before the buffer is emptied, so the read position stays where it was.
        if (target < std::numeric_limits<std::int32_t>::min()) return 0xFFFFFFFFu;
    }
    EmptyBuffer();
    return FileIOHooks::Current().Seek(m_handle, static_cast<std::int32_t>(target), origin);
}

std::uint32_t FileReader::GetSize() {
    return FileIOHooks::Current().GetSize(m_handle);
}

std::uint32_t FileReader::Tell() {
    return FileIOHooks::Current().Tell(m_handle) - (m_fill - m_cursor);
}

std::uint32_t FileReader::GetHash() {
    if (!IsOpen()) return 0;
    std::uint32_t keep = Tell();
    Seek(0, kSeekBegin);
    std::uint32_t hash = ContentHashBasis;
    std::uint8_t block[1024];
    for (;;) {
        // The result is ignored because the last short block returns false yet still counts: 1500
        // bytes arrive as 1024, 476 and 0. GetLastRead() is therefore 0 after hashing.
        Read(block, sizeof block);
        std::uint32_t n = GetLastRead();
        if (n == 0) break;
        hash = ContinueContentHash(hash, block, n);
    }
    Seek(static_cast<std::int32_t>(keep), kSeekBegin);
    return hash;
}

} // namespace VL4
