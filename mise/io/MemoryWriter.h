#pragma once
// A stream that gathers what is written in memory, so a whole file can be made before any of it
// reaches the disk. It cannot be read; seeking only answers the position.
#include "mise/io/IFileIO.h"

#include <cstdint>
#include <vector>

namespace Mise {

class MemoryWriter : public IFileIO {
public:
    bool Open(const char*) override { return true; }
    bool Read(void*, std::uint32_t) override { return false; }
    // A write of 0 bytes fails, as the disk streams' does.
    bool Write(const void* buffer, std::uint32_t n) override;
    // Answers the position (everything is appended); 0, a failure, for any move.
    int Seek(int offset, int origin) override;
    void Close() override {}
    bool QueryInterface(const std::type_info&, void**) override { return false; }
    std::int64_t GetSize() override { return std::int64_t(m_bytes.size()); }

    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }
    std::vector<std::uint8_t> TakeBytes() { return std::move(m_bytes); }

private:
    std::vector<std::uint8_t> m_bytes;
};

} // namespace Mise
