#include "mise/io/DiskFileIO.h"

#include "platform/files/SeekOrigin.h"

namespace Mise {

bool DiskFileIO::OpenHandle(const char* path, file_handle::Mode mode) {
    m_handle = file_handle(path, mode);
    return m_handle.valid();
}

int DiskFileIO::Seek(int offset, int origin) {
    // From the start the distance is a position (up to 4 GiB); from the current position or
    // the end it is signed, so a step back is taken, or fails when it would pass the start.
    const std::int64_t at = origin == VL4::kSeekBegin
                                ? m_handle.Seek(std::uint32_t(offset), origin)
                                : m_handle.SeekBy(offset, origin);
    // All bits set on failure, else the low 32 bits of the new position.
    return int(std::uint32_t(at));
}

bool DiskFileIO::QueryInterface(const std::type_info& type, void** out) {
    if (type != typeid(file_handle) || !out) return false;
    *out = &m_handle;
    return true;
}

} // namespace Mise
