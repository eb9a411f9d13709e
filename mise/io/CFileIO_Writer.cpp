/*
 * Lends out the inner file writer, still owned by the stream, on an exact type match.
 */
#include "mise/io/CFileIO_Writer.h"

namespace Mise {

bool CFileIO_Writer::QueryInterface(const std::type_info& type, void** out) {
    if (type != typeid(VL4::FileWriter) || !out) return false;
    *out = &m_writer;
    return true;
}

} // namespace Mise
