/*
 * Owns one C stream and writes raw bytes to it. Opening, closing, move assignment and destruction
 * all go through Close, which clears the pointer so that no stream is closed twice. Without a
 * stream, Write fails and Seek and Tell return 0.
 */
#include "platform/files/FileWriter.h"

#include "platform/files/DiskPath.h"

#include <utility>

namespace VL4 {

FileWriter::~FileWriter() {
    FileWriter::Close();
}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : m_stream(std::exchange(other.m_stream, nullptr)),
      m_lastWrite(std::exchange(other.m_lastWrite, 0)) {}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
    if (this != &other) {
        FileWriter::Close();
        m_stream = std::exchange(other.m_stream, nullptr);
        m_lastWrite = std::exchange(other.m_lastWrite, 0);
    }
    return *this;
}

bool FileWriter::Open(const std::string& path) {
    return Open(path.c_str());
}

bool FileWriter::Open(const char* path) {
    FileWriter::Close();
    if (!path) return false;
    m_stream = std::fopen(ToDiskPath(path).c_str(), "wb");
    return m_stream != nullptr;
}

void FileWriter::Close() {
    if (m_stream) {
        std::fclose(m_stream);
        m_stream = nullptr;
    }
}

bool FileWriter::Write(const void* data, std::uint32_t count) {
    if (!m_stream) {
        m_lastWrite = 0;
        return false;
    }
    // fwrite returns 0 for an empty block, which would look like a failure below.
    if (count == 0) {
        m_lastWrite = 0;
        return true;
    }
    // Written as a single item, so m_lastWrite is either count or 0, even if part of the block
    // went out.
    m_lastWrite = std::fwrite(data, count, 1, m_stream) == 1 ? count : 0;
    return m_lastWrite == count;
}

std::uint32_t FileWriter::Seek(std::int32_t offset, int origin) {
    if (!m_stream) return 0;
    std::fseek(m_stream, offset, origin);
    return Tell();
}

std::uint32_t FileWriter::Tell() {
    if (!m_stream) return 0;
    long pos = std::ftell(m_stream);
    return static_cast<std::uint32_t>(pos);
}

} // namespace VL4
