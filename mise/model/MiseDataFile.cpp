#include "mise/binder/ObjectRecord.h"
#include "mise/binder/RecordIO.h"
#include "mise/model/MiseData.h"

namespace Mise {

bool MiseData::SaveFile(IFileIO* io) {
    return io && WriteU32(io, FileMagic) && WriteU32(io, std::uint32_t(RecordVersion)) &&
           WriteU32(io, 0) && Save(io);
}

} // namespace Mise
