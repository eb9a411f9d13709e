#include "mise/io/DiskFileIO.h"

namespace Mise {

bool DiskFileIO::OpenHandle(const char* path, file_handle::Mode mode) {
    m_handle = file_handle(path, mode);
    return m_handle.valid();
}

int DiskFileIO::Seek(int offset, int origin) {
    // All bits set on failure, else the low 32 bits of the new position.
    return int(std::uint32_t(m_handle.Seek(std::uint32_t(offset), origin)));
}

bool DiskFileIO::QueryInterface(const std::type_info& type, void** out) {
    if (type != typeid(file_handle) || !out) return false;
    *out = &m_handle;
    return true;
}

} // namespace Mise
