#include "mise/binder/Schema.h"

#include "mise/binder/RecordIO.h"

namespace Mise {

std::int64_t Schema::SkipSize(std::int32_t type) {
    switch (type) {
    case 0:
    case 1:
    case 4:
    case 5:
        return 4;
    case 2:
        return 1;
    case 3:
        return StringSize;
    case 6:
    case 7:
        return 2;
    case 8:
    case 9:
        return 1;
    case 10:
    case 11:
        return 8;
    // 12 takes its size from the extended block; nothing else says how long a value of a
    // code outside the table is.
    default:
        return UnknownSize;
    }
}

namespace {
void KeepU32(std::string* raw, std::uint32_t v) {
    if (!raw) return;
    for (int i = 0; i < 4; ++i)
        raw->push_back(char(v >> (8 * i)));
}
} // namespace

bool Schema::Read(IFileIO* io, bool extended, std::string* raw) {
    entries.clear();
    flag = 0;
    if (raw) raw->clear();
    // The schema is read piece by piece, never past its end: whoever compares it with another
    // has its bytes already and never needs to read them again.
    RecordSource source(io);
    std::uint32_t count = 0;
    if (!source.ReadU32(count) || count > MaxEntries) return false;
    // The smallest entry is a u32 name length and a u32 type code.
    if (source.Left() && std::uint64_t(count) * 8 > *source.Left()) return false;
    KeepU32(raw, count);
    entries.resize(count);
    bool complete = true;
    for (SchemaEntry& entry : entries) {
        std::uint32_t n = 0;
        // A name longer than the rest of the record leaves the stream at its end, so the
        // entries after it fail to read rather than read from the middle of the name.
        if (!source.ReadU32(n) || !source.ReadText(n, entry.name)) {
            complete = false;
        } else if (raw) {
            KeepU32(raw, n);
            // The stored bytes whole: the name ends at a zero byte, the schema does not.
            raw->append(entry.name);
            raw->append(n - entry.name.size(), '\0');
        }
        if (!source.ReadI32(entry.type))
            complete = false;
        else
            KeepU32(raw, std::uint32_t(entry.type));
        entry.size = SkipSize(entry.type);
    }
    if (extended) {
        std::uint32_t stored = 0;
        if (source.ReadU32(stored)) {
            flag = std::int32_t(stored);
            for (SchemaEntry& entry : entries) {
                std::uint32_t size = 0;
                if (!source.ReadU32(entry.typeHash)) complete = false;
                if (source.ReadU32(size))
                    entry.size = size;
                else
                    complete = false;
                if (!source.ReadU32(entry.offset)) complete = false;
            }
        }
    }
    return complete;
}

} // namespace Mise
