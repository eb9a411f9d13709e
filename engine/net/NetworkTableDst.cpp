/*
 * Unpacks table deltas into a map from names to values and lets scripts look names up in it.
 * ApplyDelta inflates a message's data and hands it to ApplyRaw, which checks the version and then
 * stores the entries that ReadEntry parses one at a time. The map and its version are shared
 * between the side that applies deltas and the scripts that read, so both are touched only under
 * lock_, and Find returns a copy so that no reference outlives the lock.
 */
#include "engine/net/NetworkTableDst.h"

#include "platform/files/ByteOrder.h"
#include "platform/files/CompressBuffer.h"
#include "sqrat/Class.h"
#include "sqrat/SharedPoolAllocator.h"

namespace Tarn {

namespace {

// Reads one entry of a raw stream at `at`; false at the end byte, an unknown type or the end
// of the data.
bool ReadEntry(const std::uint8_t* raw, std::size_t length, std::size_t& at, std::string& name,
               ReplicatedValue& value) {
    if (at >= length) return false;
    const std::size_t nameLength = raw[at];
    // The extra 1 is the type byte. A closing end byte is itself read as a name length: 5 as the
    // last byte leaves 0 bytes where 6 are needed, so parsing stops here.
    if (length - at - 1 < nameLength + 1) return false;
    name.assign(reinterpret_cast<const char*>(raw + at + 1), nameLength);
    std::size_t p = at + 1 + nameLength;
    const std::uint8_t type = raw[p++];
    std::size_t size = 4;
    if (type == static_cast<std::uint8_t>(ReplicatedType::String)) {
        if (p >= length) return false;
        size = raw[p++];
    } else if (type > static_cast<std::uint8_t>(ReplicatedType::Bool)) {
        return false; // the end byte, or a type no sender writes
    }
    // p is at most length after the checks above, so the subtraction cannot wrap. `at` moves only
    // once the entire entry is known to fit.
    if (length - p < size) return false;
    value.type = static_cast<ReplicatedType>(type);
    value.bytes.assign(raw + p, raw + p + size);
    at = p + size;
    return true;
}

} // namespace

NetworkTableDst::NetworkTableDst(HSQUIRRELVM vm) : Object(vm) {}

void NetworkTableDst::Register(Sqrat::TableBase& table) {
    Sqrat::Class<NetworkTableDst, Sqrat::SharedPoolAllocator<NetworkTableDst>> c(table.GetVM(),
                                                                                 "NetworkTableDst");
    c.Doc("a neighbour's published table as this machine last heard it; read only");
    c.SquirrelFunc("_get", &NetworkTableDst::GetNative, "(name) table.name: the neighbour's value")
        .SquirrelFunc("_set", &NetworkTableDst::IgnoreWriteNative,
                      "(name, value) writes are ignored")
        .SquirrelFunc("_newslot", &NetworkTableDst::IgnoreWriteNative,
                      "(name, value) writes are ignored");
    table.Bind("NetworkTableDst", c);
}

SQInteger NetworkTableDst::GetNative(HSQUIRRELVM vm) {
    if (sq_gettop(vm) != 2) return sq_throwerror(vm, "wrong number of parameters");
    NetworkTableDst* self = Sqrat::ClassType<NetworkTableDst>::Get(vm, 1, false);
    const SQChar* s = nullptr;
    if (sq_gettype(vm, 2) == OT_STRING && SQ_SUCCEEDED(sq_getstring(vm, 2, &s))) {
        auto value = self->Find(std::string(s, static_cast<std::size_t>(sq_getsize(vm, 2))));
        if (value) {
            PushReplicated(vm, *value);
            return 1;
        }
    }
    // An unknown name or a key that is not a string reads as null instead of raising a script
    // error.
    sq_pushnull(vm);
    return 1;
}

SQInteger NetworkTableDst::IgnoreWriteNative(HSQUIRRELVM) {
    return 0;
}

bool NetworkTableDst::ApplyDelta(const std::uint8_t* data, std::size_t length) {
    if (!data || length <= 2) return false;
    const std::uint16_t raw = VL4::LoadU16LE(data);
    std::vector<std::uint8_t> stream;
    // The shortest stream is 5 bytes: a four-byte version and the end byte.
    if (raw < 5 || length - 2 > 0xFFFFFFFFu ||
        !VL4::UncompressGrowing(data + 2, static_cast<std::uint32_t>(length - 2), raw, stream) ||
        stream.size() != raw)
        return false;
    return ApplyRaw(stream.data(), stream.size());
}

bool NetworkTableDst::ApplyRaw(const std::uint8_t* raw, std::size_t length) {
    if (!raw || length < 4) return false;
    const std::uint32_t version = VL4::LoadU32LE(raw);
    std::lock_guard guard(lock_);
    // The version starts at 0, so the first delta accepted must carry at least 1.
    if (version <= version_) return false;
    version_ = version;
    std::size_t at = 4;
    std::string name;
    ReplicatedValue value;
    while (ReadEntry(raw, length, at, name, value)) {
        auto it = entries_.find(name);
        // A name already held is updated even when the map is full; only new names count against
        // the limit.
        if (it != entries_.end())
            it->second = std::move(value);
        else if (entries_.size() < kMaxEntries)
            entries_.emplace(std::move(name), std::move(value));
        value = {};
    }
    return true;
}

void NetworkTableDst::Reset() {
    std::lock_guard guard(lock_);
    // Without this, a replica that had reached version 40 would refuse a new neighbour's deltas
    // until they passed 40.
    version_ = 0;
    entries_.clear();
}

std::uint32_t NetworkTableDst::GetVersion() {
    std::lock_guard guard(lock_);
    return version_;
}

std::size_t NetworkTableDst::Size() {
    std::lock_guard guard(lock_);
    return entries_.size();
}

std::optional<ReplicatedValue> NetworkTableDst::Find(const std::string& name) {
    std::lock_guard guard(lock_);
    auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

} // namespace Tarn
