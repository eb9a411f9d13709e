#include "mise/io/FileIO_DefaultReader.h"

namespace Mise {

bool FileIO_DefaultReader::Open(const char* path) {
    m_handle = file_handle(path, file_handle::Mode::Read);
    return m_handle.valid();
}

bool FileIO_DefaultReader::Read(void* buffer, std::uint32_t n) {
    return m_handle.Read(buffer, n) != 0;
}

bool FileIO_DefaultReader::Write(const void*, std::uint32_t) {
    return false;
}

int FileIO_DefaultReader::Seek(int offset, int origin) {
    // All bits set on failure, else the low 32 bits of the new position.
    return int(std::uint32_t(m_handle.Seek(std::uint32_t(offset), origin)));
}

bool FileIO_DefaultReader::QueryInterface(const std::type_info& type, void** out) {
    if (type != typeid(file_handle) || !out) return false;
    *out = &m_handle;
    return true;
}

} // namespace Mise
