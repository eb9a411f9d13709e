#include "mise/binder/Schema.h"

#include "mise/binder/RecordIO.h"

#include <algorithm>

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

std::uint32_t U32At(const std::string& raw, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t(std::uint8_t(raw[at + std::size_t(i)])) << (8 * i);
    return v;
}

// Appends n more bytes of the source to raw. A stream that cannot tell its size may still lie
// about a length: the bytes then grow only as they arrive.
bool AppendBytes(RecordSource& source, std::string& raw, std::uint64_t n) {
    constexpr std::uint64_t Piece = 65536;
    if (source.Left() && *source.Left() < n) return false;
    while (n > 0) {
        const std::uint64_t step = source.Left() ? n : std::min(n, Piece);
        if (step > UINT32_MAX) return false;
        const std::size_t at = raw.size();
        raw.resize(at + std::size_t(step));
        if (!source.Read(raw.data() + at, std::uint32_t(step))) return false;
        n -= step;
    }
    return true;
}

} // namespace

bool Schema::ReadEntryBytes(IFileIO* io, std::string& raw) {
    raw.clear();
    RecordSource source(io);
    if (!AppendBytes(source, raw, 4)) return false;
    const std::uint32_t count = U32At(raw, 0);
    if (count > MaxEntries) return false;
    // The smallest entry is a u32 name length and a u32 type code.
    if (source.Left() && std::uint64_t(count) * 8 > *source.Left()) return false;
    if (!source.Left()) {
        // A stream that cannot tell its size may hand out fewer bytes than asked and still say
        // yes: each field is read on its own, so a schema cut short fails at the field after.
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!AppendBytes(source, raw, 4)) return false;
            const std::uint32_t n = U32At(raw, raw.size() - 4);
            if (!AppendBytes(source, raw, n) || !AppendBytes(source, raw, 4)) return false;
        }
        return true;
    }
    // Each read takes what the schema is sure to hold from what is known of it so far: the
    // entries whose name lengths are read, and the smallest size of every other. So the bytes
    // come in a few reads and never from past the schema's end.
    std::uint32_t known = 0;
    std::uint64_t end = 4; // where the first entry not known begins
    while (known < count) {
        const std::uint64_t least = end + std::uint64_t(count - known) * 8;
        if (least > raw.size() && !AppendBytes(source, raw, least - raw.size())) return false;
        for (; known < count && end + 4 <= raw.size(); ++known)
            end += 8 + std::uint64_t(U32At(raw, std::size_t(end)));
    }
    return end <= raw.size() || AppendBytes(source, raw, end - raw.size());
}

void Schema::ParseEntries(const std::string& raw) {
    flag = 0;
    const std::uint32_t count = raw.size() >= 4 ? U32At(raw, 0) : 0;
    entries.resize(count);
    std::size_t at = 4;
    for (SchemaEntry& entry : entries) {
        const std::uint32_t n = U32At(raw, at);
        at += 4;
        // The stored bytes whole are the schema; the name ends at its first zero byte.
        const char* name = raw.data() + at;
        entry.name.assign(name, std::find(name, name + n, '\0'));
        at += n;
        entry.type = std::int32_t(U32At(raw, at));
        at += 4;
        entry.typeHash = 0;
        entry.size = SkipSize(entry.type);
        entry.offset = 0;
    }
}

bool Schema::ReadExtendedBlock(IFileIO* io) {
    RecordSource source(io);
    std::uint32_t stored = 0;
    if (!source.ReadU32(stored)) return true;
    flag = std::int32_t(stored);
    bool complete = true;
    for (SchemaEntry& entry : entries) {
        std::uint32_t size = 0;
        if (!source.ReadU32(entry.typeHash)) complete = false;
        if (source.ReadU32(size))
            entry.size = size;
        else
            complete = false;
        if (!source.ReadU32(entry.offset)) complete = false;
    }
    return complete;
}

} // namespace Mise
