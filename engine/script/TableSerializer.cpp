#include "engine/script/TableSerializer.h"

#include "engine/script/ScriptArgs.h"
#include "platform/files/ByteOrder.h"
#include "platform/files/CompressBuffer.h"
#include "platform/files/FailureReport.h"
#include "platform/files/PackageFileReader.h"
#include "platform/files/ReplaceFileContents.h"
#include "sqrat/Exception.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace Tarn {

static_assert(TableStreamTag::Null == OT_NULL && TableStreamTag::Bool == OT_BOOL &&
                  TableStreamTag::Integer == OT_INTEGER && TableStreamTag::Float == OT_FLOAT &&
                  TableStreamTag::String == OT_STRING && TableStreamTag::Table == OT_TABLE &&
                  TableStreamTag::Array == OT_ARRAY && TableStreamTag::UserData == OT_USERDATA,
              "the stream's tags are the script type codes");

namespace {

// Every array entry takes at least its key tag, its key and its value tag.
constexpr std::size_t MinEntrySize = 12;

using ScriptArgs::Absolute;

bool IsContainer(SQObjectType type) {
    return type == OT_TABLE || type == OT_ARRAY;
}

// Strings are written up to their first zero byte.
void WriteString(TableStreamWriter& writer, HSQUIRRELVM v, SQInteger idx) {
    const SQChar* text = nullptr;
    sq_getstring(v, idx, &text);
    const SQInteger size = sq_getsize(v, idx);
    const std::size_t length = text && size > 0 ? strnlen(text, static_cast<std::size_t>(size)) : 0;
    writer.WriteU32(static_cast<std::uint32_t>(length));
    writer.WriteBytes(text, length);
}

void* Identity(HSQUIRRELVM v, SQInteger idx) {
    HSQOBJECT object;
    sq_getstackobj(v, idx, &object);
    return object._unVal.raw;
}

// Whether the container at idx is one of those being written around it: writing it again
// would only repeat the path down to it until the nesting limit, and a container held twice at
// each level would take exponential time to get there.
bool OnPath(HSQUIRRELVM v, SQInteger idx, const std::vector<void*>& path) {
    return std::find(path.begin(), path.end(), Identity(v, idx)) != path.end();
}

// The writing stops outright once the stream passes the largest size any reader accepts: a
// table can hold the same containers many times over, so its stream may be far larger than
// the memory it takes.
bool Full(const TableStreamWriter& writer) {
    return writer.Overflowed() || writer.Size() > MaxTableStreamSize;
}

// Where the entries being written lie, for naming what the stream leaves out: the names of the
// slots from the value written down to them, as a script reaches them; kept only while something
// notes what is left out.
struct Trail {
    TableStreamLeftOut* leftOut = nullptr;
    std::string names;
};

// Whether a value of the type comes back from a table stream as it was written.
bool HasStreamForm(SQObjectType type) {
    switch (type) {
    case OT_NULL:
    case OT_BOOL:
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_STRING:
    case OT_TABLE:
    case OT_ARRAY:
    case OT_USERDATA:
        return true;
    default:
        return false;
    }
}

// "a function", "an instance": a script type's name with its article.
std::string Kind(SQObjectType type) {
    const std::string name = Sqrat::TypeName(type);
    return (std::string("aeio").find(name[0]) != std::string::npos ? "an " : "a ") + name;
}

// The slot whose key is at -2, as a script reaches it from the value written.
std::string SlotName(HSQUIRRELVM v, const std::string& names, SQObjectType keyType) {
    switch (keyType) {
    case OT_STRING: {
        const SQChar* text = nullptr;
        sq_getstring(v, -2, &text);
        const std::string key(text ? text : "",
                              text ? strnlen(text, static_cast<std::size_t>(sq_getsize(v, -2)))
                                   : 0);
        return names.empty() ? key : names + "." + key;
    }
    case OT_INTEGER: {
        SQInteger key = 0;
        sq_getinteger(v, -2, &key);
        return names + "[" + std::to_string(key) + "]";
    }
    case OT_FLOAT:
    case OT_BOOL: {
        const SQInteger top = sq_gettop(v);
        const SQChar* text = nullptr;
        std::string key = Sqrat::TypeName(keyType);
        if (SQ_SUCCEEDED(sq_tostring(v, -2)) && SQ_SUCCEEDED(sq_getstring(v, -1, &text)) && text)
            key = text;
        sq_settop(v, top);
        return names + "[" + key + "]";
    }
    default:
        return names + "[" + Sqrat::TypeName(keyType) + "]";
    }
}

void NoteLeftOut(const Trail& trail, const std::string& slot, const std::string& what) {
    if (trail.leftOut->count++ == 0) trail.leftOut->first = slot + " (" + what + ")";
}

// Why the container in the slot at -2/-1, one level below `level`, cannot be written: it lies
// too deep, or it is one of those being written around it.
std::string Unwritable(HSQUIRRELVM v, const Trail& trail, SQObjectType keyType,
                       SQObjectType valueType, int level) {
    const std::string slot = SlotName(v, trail.names, keyType);
    if (level >= MaxTableNesting)
        return slot + " lies " + std::to_string(level + 1) + " levels deep; a table file holds " +
               std::to_string(MaxTableNesting) + " levels";
    return slot + " holds the " + Sqrat::TypeName(valueType) +
           " it lies in; a table file cannot hold a table within itself";
}

bool WriteNested(TableStreamWriter& writer, HSQUIRRELVM v, int level, std::vector<void*>& path,
                 const Trail& trail);

// Writes the entries of the container at idx (absolute) and the terminator; `path` holds the
// containers being written around it, this one last. False when something was left out, or
// the stream became too large (the writer then tells which). What the stream has no form for is
// noted along `trail`.
bool WriteEntries(TableStreamWriter& writer, HSQUIRRELVM v, SQInteger idx, int level,
                  std::vector<void*>& path, const Trail& trail) {
    bool complete = true;
    sq_pushnull(v);
    while (SQ_SUCCEEDED(sq_next(v, idx))) {
        if (Full(writer)) return false;
        const SQObjectType keyType = sq_gettype(v, -2);
        const SQObjectType valueType = sq_gettype(v, -1);
        const bool keyed = keyType == OT_INTEGER || keyType == OT_STRING;
        if (!keyed && trail.leftOut)
            NoteLeftOut(trail, SlotName(v, trail.names, keyType), Kind(keyType) + " key");
        if (!keyed ||
            (IsContainer(valueType) && (level >= MaxTableNesting || OnPath(v, -1, path)))) {
            if (keyed) {
                complete = false;
                if (trail.leftOut && trail.leftOut->unwritable.empty())
                    trail.leftOut->unwritable = Unwritable(v, trail, keyType, valueType, level);
            }
            sq_pop(v, 2);
            continue;
        }
        // The slot's own name is made only where something may be noted below it.
        Trail inner{trail.leftOut, {}};
        if (trail.leftOut && (IsContainer(valueType) || !HasStreamForm(valueType)))
            inner.names = SlotName(v, trail.names, keyType);
        if (keyType == OT_INTEGER) {
            SQInteger key = 0;
            sq_getinteger(v, -2, &key);
            writer.WriteU32(TableStreamTag::Integer);
            writer.WriteI32(key);
        } else {
            writer.WriteU32(TableStreamTag::String);
            WriteString(writer, v, -2);
        }
        writer.WriteU32(static_cast<std::uint32_t>(valueType));
        switch (valueType) {
        case OT_BOOL: {
            SQBool b = SQFalse;
            sq_getbool(v, -1, &b);
            writer.WriteByte(b ? 1 : 0);
            break;
        }
        case OT_INTEGER: {
            SQInteger i = 0;
            sq_getinteger(v, -1, &i);
            writer.WriteI32(i);
            break;
        }
        case OT_FLOAT: {
            SQFloat f = 0;
            sq_getfloat(v, -1, &f);
            writer.WriteF32(f);
            break;
        }
        case OT_STRING:
            WriteString(writer, v, -1);
            break;
        case OT_ARRAY: {
            const SQInteger count = sq_getsize(v, -1);
            writer.WriteU32(static_cast<std::uint32_t>(count));
            if (count > 0) complete &= WriteNested(writer, v, level, path, inner);
            break;
        }
        case OT_TABLE:
            complete &= WriteNested(writer, v, level, path, inner);
            break;
        case OT_USERDATA: {
            SQUserPointer data = nullptr;
            SQUserPointer tag = nullptr;
            sq_getuserdata(v, -1, &data, &tag);
            // The count is the type tag, but never more than the userdata holds.
            const std::uintptr_t size = static_cast<std::uintptr_t>(sq_getsize(v, -1));
            const std::uintptr_t count = std::min(reinterpret_cast<std::uintptr_t>(tag), size);
            writer.WriteU32(static_cast<std::uint32_t>(count));
            writer.WriteBytes(data, count);
            break;
        }
        default:
            // The tag alone: nothing of the value itself is kept, but for null.
            if (trail.leftOut && !HasStreamForm(valueType))
                NoteLeftOut(trail, inner.names, Kind(valueType));
            break;
        }
        sq_pop(v, 2);
    }
    sq_pop(v, 1);
    writer.WriteU32(TableStreamTag::Terminator);
    return complete && !Full(writer);
}

// The container on top of the stack, one level down.
bool WriteNested(TableStreamWriter& writer, HSQUIRRELVM v, int level, std::vector<void*>& path,
                 const Trail& trail) {
    path.push_back(Identity(v, -1));
    const bool complete = WriteEntries(writer, v, sq_gettop(v), level + 1, path, trail);
    path.pop_back();
    return complete;
}

class StreamLoader {
public:
    // Every element of every array in a stream is written as an entry of its own, so all the
    // arrays of one stream together cannot hold more elements than it has room for entries:
    // nested arrays cannot each claim the same remaining bytes.
    StreamLoader(TableStreamReader& reader, HSQUIRRELVM v)
        : m_reader(reader), m_v(v), m_elementsLeft(reader.Remaining() / MinEntrySize) {}

    // Reads entries into the container at target (absolute) up to this level's end. False stops
    // every level: the data ran out or was refused.
    bool ReadEntries(SQInteger target, int level) {
        for (;;) {
            const SQInteger base = sq_gettop(m_v);
            std::uint32_t keyTag = 0;
            if (!m_reader.ReadU32(keyTag)) return Stop();
            bool hasIndex = false;
            SQInteger index = 0;
            if (keyTag == TableStreamTag::Integer) {
                if (!m_reader.ReadI32(index)) return Stop();
                sq_pushinteger(m_v, index);
                hasIndex = true;
            } else if (keyTag == TableStreamTag::String) {
                if (!PushString()) return Stop();
            } else {
                // Only a terminator ends a level cleanly; any other tag ends it too, as damage.
                if (keyTag != TableStreamTag::Terminator) m_damaged = true;
                return true;
            }
            const bool storable = sq_gettype(m_v, target) == OT_TABLE ||
                                  (hasIndex && index >= 0 && index < sq_getsize(m_v, target));
            const bool ok = ReadValue(target, storable, level);
            sq_settop(m_v, base);
            if (!ok) return false;
        }
    }

    bool Damaged() const { return m_damaged; }

private:
    bool Stop() {
        m_damaged = true;
        return false;
    }

    bool PushString() {
        std::uint32_t length = 0;
        const std::uint8_t* bytes = nullptr;
        if (!m_reader.ReadU32(length) || length > 0x7FFFFFFFu || !m_reader.ReadBytes(length, bytes))
            return false;
        sq_pushstring(m_v, reinterpret_cast<const SQChar*>(bytes), static_cast<SQInteger>(length));
        return true;
    }

    // The key is on top of the stack; stores key -> value when storable. Leaves the stack as
    // the caller resets it.
    bool ReadValue(SQInteger target, bool storable, int level) {
        std::uint32_t tag = 0;
        if (!m_reader.ReadU32(tag)) return Stop();
        switch (tag) {
        case TableStreamTag::Bool: {
            std::uint8_t b = 0;
            if (!m_reader.ReadByte(b)) return Stop();
            sq_pushbool(m_v, b != 0);
            break;
        }
        case TableStreamTag::Integer: {
            std::int32_t i = 0;
            if (!m_reader.ReadI32(i)) return Stop();
            sq_pushinteger(m_v, i);
            break;
        }
        case TableStreamTag::Float: {
            float f = 0;
            if (!m_reader.ReadF32(f)) return Stop();
            sq_pushfloat(m_v, f);
            break;
        }
        case TableStreamTag::String:
            if (!PushString()) return Stop();
            break;
        case TableStreamTag::Array: {
            std::uint32_t count = 0;
            if (!m_reader.ReadU32(count) || level >= MaxTableNesting) return Stop();
            // c entries and a terminator must still follow: no array larger than that.
            if (count > 0 &&
                (m_reader.Remaining() < 4 || count > (m_reader.Remaining() - 4) / MinEntrySize ||
                 count > m_elementsLeft))
                return Stop();
            m_elementsLeft -= count;
            sq_newarray(m_v, static_cast<SQInteger>(count));
            Store(target, storable);
            return count == 0 || ReadEntries(sq_gettop(m_v), level + 1);
        }
        case TableStreamTag::Table:
            if (level >= MaxTableNesting) return Stop();
            sq_newtable(m_v);
            Store(target, storable);
            return ReadEntries(sq_gettop(m_v), level + 1);
        case TableStreamTag::UserData: {
            std::uint32_t size = 0;
            const std::uint8_t* bytes = nullptr;
            if (!m_reader.ReadU32(size) || !m_reader.ReadBytes(size, bytes)) return Stop();
            void* data = sq_newuserdata(m_v, size);
            if (size) {
                std::memcpy(data, bytes, size);
                sq_settypetag(m_v, -1, reinterpret_cast<SQUserPointer>(std::uintptr_t(size)));
            }
            break;
        }
        case TableStreamTag::Null:
            // A slot that held null is kept as one.
            sq_pushnull(m_v);
            break;
        default:
            // Values without a payload (functions, instances, ...) store nothing.
            return true;
        }
        Store(target, storable);
        return true;
    }

    // Stack: key, value on top. Sets target[key] = value and leaves the value on top.
    void Store(SQInteger target, bool storable) {
        if (!storable) return;
        sq_push(m_v, -2);
        sq_push(m_v, -2);
        sq_rawset(m_v, target);
    }

    TableStreamReader& m_reader;
    HSQUIRRELVM m_v;
    std::size_t m_elementsLeft;
    bool m_damaged = false;
};

// The stream grows as it inflates, up to `limit`; an empty stream counts as a failure.
bool InflateStream(const std::uint8_t* packed, std::uint32_t packedSize, std::uint32_t limit,
                   std::vector<std::uint8_t>& stream) {
    return VL4::UncompressGrowing(packed, packedSize, limit, stream) && !stream.empty();
}

std::uint32_t InflateLimit(std::uint32_t packedSize) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(MaxTableStreamSize, VL4::MaxInflatedSize(packedSize)));
}

// Serialises the table at idx for a blob; false when it is not a table or cannot be written whole.
bool BlobStream(HSQUIRRELVM v, SQInteger idx, TableStreamWriter& writer) {
    if (sq_gettype(v, idx) != OT_TABLE) return false;
    return SerializeTable(writer, v, idx) && writer.Size() <= MaxTableStreamSize;
}

// Runs f with the held object pushed, then restores the stack.
template <typename F> auto WithPushed(HSQUIRRELVM v, const HSQOBJECT& object, F f) {
    const SQInteger top = sq_gettop(v);
    sq_pushobject(v, object);
    auto result = f(top + 1);
    sq_settop(v, top);
    return result;
}

} // namespace

bool SerializeTable(TableStreamWriter& writer, HSQUIRRELVM v, SQInteger idx,
                    TableStreamLeftOut* leftOut) {
    idx = Absolute(v, idx);
    const SQInteger top = sq_gettop(v);
    if (!IsContainer(sq_gettype(v, idx))) {
        writer.WriteU32(TableStreamTag::Terminator);
        return true;
    }
    std::vector<void*> path{Identity(v, idx)};
    const bool complete = WriteEntries(writer, v, idx, 1, path, Trail{leftOut, {}});
    sq_settop(v, top);
    return complete;
}

bool DeserializeTable(TableStreamReader& reader, HSQUIRRELVM v, SQInteger idx) {
    idx = Absolute(v, idx);
    if (!IsContainer(sq_gettype(v, idx))) return false;
    const SQInteger top = sq_gettop(v);
    StreamLoader loader(reader, v);
    loader.ReadEntries(idx, 1);
    sq_settop(v, top);
    return !loader.Damaged();
}

bool SaveTable(HSQUIRRELVM v, const char* path, SQInteger idx) {
    if (!path || !*path) return false;
    TableStreamWriter writer(TableStreamWriter::DumpInitialSize, MaxTableStreamSize);
    TableStreamLeftOut leftOut;
    if (!SerializeTable(writer, v, idx, &leftOut)) {
        VL4::ReportFailure(path, "cannot be saved: " +
                                     (leftOut.unwritable.empty()
                                          ? "the table is larger than a table file holds (" +
                                                std::to_string(MaxTableStreamSize >> 20) + " MiB)"
                                          : leftOut.unwritable));
        return false;
    }
    const uLong bound = compressBound(static_cast<uLong>(writer.Size()));
    std::vector<std::uint8_t> dump(4 + bound);
    const std::uint32_t packed =
        VL4::CompressBuffer(writer.Data(), static_cast<std::uint32_t>(writer.Size()),
                            dump.data() + 4, static_cast<std::uint32_t>(bound));
    if (packed == 0) {
        VL4::ReportFailure(path, "cannot be saved: the table could not be compressed");
        return false;
    }
    VL4::StoreU32LE(dump.data(), packed);
    if (!VL4::SaveGameFile(path, dump.data(), 4 + std::size_t(packed))) return false;
    // The save answers true, as the file holds all it can; what it could not hold would
    // otherwise be missed only once the game loads it back.
    const SQObjectType type = sq_gettype(v, idx);
    if (!IsContainer(type)) {
        VL4::ReportFailure(path, "SaveTable was given " +
                                     (type == OT_NULL ? std::string("null") : Kind(type)) +
                                     ", not a table or array: the file holds an empty table");
    } else if (leftOut.count > 0) {
        std::string what = "SaveTable left out what a table file cannot hold: " + leftOut.first;
        if (leftOut.count > 1)
            what += " and " + std::to_string(leftOut.count - 1) +
                    (leftOut.count == 2 ? " more slot" : " more slots");
        VL4::ReportFailure(path, what);
    }
    return true;
}

bool LoadTableFromFile(HSQUIRRELVM v, const char* path, SQInteger idx, const VL4::PackageSet* set) {
    idx = Absolute(v, idx);
    VL4::PackageFileReader reader;
    if (!path || !reader.OpenWithSet(path, set)) return false;
    std::uint32_t packedSize = 0;
    if (!reader.ReadUInt32(&packedSize)) return false;
    const std::uint32_t available = reader.GetSize() - reader.Tell();
    if (packedSize == 0 || packedSize > available) return false;
    std::vector<std::uint8_t> packed(packedSize);
    if (!reader.Read(packed.data(), packedSize)) return false;
    reader.Close();
    // The dump does not record the stream's length: it grows as it inflates, only as far as
    // the compressed bytes could honestly expand.
    std::vector<std::uint8_t> stream;
    if (!InflateStream(packed.data(), packedSize, InflateLimit(packedSize), stream)) return false;
    TableStreamReader streamReader(stream.data(), stream.size());
    return DeserializeTable(streamReader, v, idx);
}

std::uint32_t SerializeTableToBuffer(HSQUIRRELVM v, SQInteger idx, void* buffer,
                                     std::uint32_t capacity) {
    idx = Absolute(v, idx);
    TableStreamWriter writer(TableStreamWriter::BlobInitialSize, MaxTableStreamSize);
    if (!buffer || capacity < 4 || !BlobStream(v, idx, writer)) return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::uint32_t packed = VL4::CompressBuffer(
        writer.Data(), static_cast<std::uint32_t>(writer.Size()), out + 4, capacity - 4);
    VL4::StoreU32LE(out, static_cast<std::uint32_t>(writer.Size()));
    return packed + 4;
}

std::uint32_t SerializeTableToVector(HSQUIRRELVM v, SQInteger idx,
                                     std::vector<std::uint8_t>& blob) {
    idx = Absolute(v, idx);
    TableStreamWriter writer(TableStreamWriter::BlobInitialSize, MaxTableStreamSize);
    if (!BlobStream(v, idx, writer)) {
        blob.clear();
        return 0;
    }
    const uLong bound = compressBound(static_cast<uLong>(writer.Size()));
    blob.resize(4 + bound);
    const std::uint32_t packed =
        VL4::CompressBuffer(writer.Data(), static_cast<std::uint32_t>(writer.Size()),
                            blob.data() + 4, static_cast<std::uint32_t>(bound));
    VL4::StoreU32LE(blob.data(), static_cast<std::uint32_t>(writer.Size()));
    blob.resize(4 + std::size_t(packed));
    return static_cast<std::uint32_t>(blob.size());
}

bool DeserializeTableFromBuffer(HSQUIRRELVM v, SQInteger idx, const void* blob,
                                std::uint32_t length) {
    idx = Absolute(v, idx);
    if (!blob || length <= 4 || sq_gettype(v, idx) != OT_TABLE) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(blob);
    const std::uint32_t streamSize = VL4::LoadU32LE(bytes);
    if (streamSize == 0 || streamSize > InflateLimit(length - 4)) return false;
    std::vector<std::uint8_t> stream;
    if (!InflateStream(bytes + 4, length - 4, streamSize, stream)) return false;
    TableStreamReader reader(stream.data(), stream.size());
    return DeserializeTable(reader, v, idx);
}

bool DeserializeTableFromVector(HSQUIRRELVM v, SQInteger idx,
                                const std::vector<std::uint8_t>& blob) {
    if (blob.size() > 0xFFFFFFFFu) return false;
    return DeserializeTableFromBuffer(v, idx, blob.data(), static_cast<std::uint32_t>(blob.size()));
}

std::uint32_t SerializeTableToBuffer(HSQUIRRELVM v, const HSQOBJECT& table, void* buffer,
                                     std::uint32_t capacity) {
    return WithPushed(
        v, table, [&](SQInteger idx) { return SerializeTableToBuffer(v, idx, buffer, capacity); });
}

std::uint32_t SerializeTableToVector(HSQUIRRELVM v, const HSQOBJECT& table,
                                     std::vector<std::uint8_t>& blob) {
    return WithPushed(v, table,
                      [&](SQInteger idx) { return SerializeTableToVector(v, idx, blob); });
}

bool DeserializeTableFromBuffer(HSQUIRRELVM v, const HSQOBJECT& table, const void* blob,
                                std::uint32_t length) {
    return WithPushed(
        v, table, [&](SQInteger idx) { return DeserializeTableFromBuffer(v, idx, blob, length); });
}

bool DeserializeTableFromVector(HSQUIRRELVM v, const HSQOBJECT& table,
                                const std::vector<std::uint8_t>& blob) {
    return WithPushed(v, table,
                      [&](SQInteger idx) { return DeserializeTableFromVector(v, idx, blob); });
}

} // namespace Tarn
