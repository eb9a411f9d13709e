#pragma once
// A byte stream in memory that behaves like the library's disk streams: a request for 0
// bytes fails, a read that finds fewer bytes than asked still succeeds, seeking past the end is
// allowed. Switches make it hide its size or fail writes after a number of bytes, as other
// streams may.
#include "mise/io/IFileIO.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace TestSupport {

class MemoryFileIO : public Mise::IFileIO {
public:
    MemoryFileIO() = default;
    explicit MemoryFileIO(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}

    bool Open(const char*) override { return true; }
    bool Read(void* buffer, std::uint32_t n) override;
    bool Write(const void* buffer, std::uint32_t n) override;
    int Seek(int offset, int origin) override;
    void Close() override {}
    bool QueryInterface(const std::type_info&, void**) override { return false; }
    std::int64_t GetSize() override { return m_sizeKnown ? std::int64_t(m_bytes.size()) : -1; }

    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }
    std::size_t Position() const { return m_position; }
    void Rewind() { m_position = 0; }
    void SetSizeKnown(bool known) { m_sizeKnown = known; }
    // Writes fail once the stream holds this many bytes.
    void SetWriteLimit(std::size_t limit) { m_writeLimit = limit; }
    // The write call of this number (counted from 0) fails; the others go on.
    void SetFailingWrite(std::size_t index) { m_failingWrite = index; }

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_position = 0;
    bool m_sizeKnown = true;
    std::size_t m_writeLimit = std::numeric_limits<std::size_t>::max();
    std::size_t m_failingWrite = std::numeric_limits<std::size_t>::max();
    std::size_t m_writes = 0;
};

} // namespace TestSupport
