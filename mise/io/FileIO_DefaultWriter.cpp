/*
 * Passes a write-only stream's calls to one file handle, which Open has to set before a write can
 * succeed.
 */
#include "mise/io/FileIO_DefaultWriter.h"

namespace Mise {

bool FileIO_DefaultWriter::Open(const char* path) {
    m_handle = file_handle(path, file_handle::Mode::Write);
    return m_handle.valid();
}

bool FileIO_DefaultWriter::Read(void*, std::uint32_t) {
    return false;
}

bool FileIO_DefaultWriter::Write(const void* buffer, std::uint32_t n) {
    // A partial write still answers true; only zero bytes written counts as failure.
    return m_handle.Write(buffer, n) != 0;
}

int FileIO_DefaultWriter::Seek(int offset, int origin) {
    // The offset is taken as unsigned, so -4 asks for 4294967292 bytes forward.
    return int(std::uint32_t(m_handle.Seek(std::uint32_t(offset), origin)));
}

bool FileIO_DefaultWriter::QueryInterface(const std::type_info& type, void** out) {
    if (type != typeid(file_handle) || !out) return false;
    *out = &m_handle;
    return true;
}

} // namespace Mise
