/*
 * Keeps the values scripts write together with their encoded bytes, and turns the changes into
 * compressed deltas. A script write goes through WriteNative, which checks lengths, to Store,
 * which stamps the entry with the next version under lock_ and then reports the change.
 * EncodeDelta picks entries by comparing their versions with the one a receiver acknowledged, so
 * the table serves receivers at different versions without keeping any state about them. Values
 * are encoded when written, so building a delta needs no script VM.
 */
#include "engine/net/NetworkTableSrc.h"

#include "engine/system/ISystem.h"
#include "platform/files/ByteOrder.h"
#include "platform/files/CompressBuffer.h"
#include "sqrat/Class.h"
#include "sqrat/SharedPoolAllocator.h"

#include <algorithm>

namespace Tarn {

namespace {

// The name at idx, or a script error: names become map keys and travel with a length byte.
bool ReadName(HSQUIRRELVM vm, SQInteger idx, std::string& name) {
    const SQChar* s = nullptr;
    if (sq_gettype(vm, idx) != OT_STRING || SQ_FAILED(sq_getstring(vm, idx, &s))) return false;
    name.assign(s, static_cast<std::size_t>(sq_getsize(vm, idx)));
    return true;
}

// Whether a write changes nothing: the same type and value (strings are interned, so equal
// texts are the same object; other references compare by identity, never by a metamethod).
bool SameValue(HSQUIRRELVM vm, const Sqrat::Object& held, SQInteger idx) {
    const HSQOBJECT& h = held.GetObject();
    HSQOBJECT v;
    sq_getstackobj(vm, idx, &v);
    // Types are compared first, so writing 1.0 over 1 is a change although the numbers are equal.
    if (h._type != v._type) return false;
    switch (v._type) {
    case OT_NULL:
        return true;
    case OT_INTEGER:
        return h._unVal.nInteger == v._unVal.nInteger;
    case OT_FLOAT:
        // A NaN never equals itself, so setting one again counts as a change and is sent again.
        return h._unVal.fFloat == v._unVal.fFloat;
    case OT_BOOL:
        return h._unVal.nInteger == v._unVal.nInteger;
    default:
        return h._unVal.raw == v._unVal.raw;
    }
}

} // namespace

NetworkTableSrc::NetworkTableSrc(HSQUIRRELVM vm) : Object(vm) {}

NetworkTableSrc::~NetworkTableSrc() {
    if (!system) return;
    for (auto& [name, entry] : entries_)
        system->ReleaseScriptObject(entry.value);
}

void NetworkTableSrc::Register(Sqrat::TableBase& table) {
    Sqrat::Class<NetworkTableSrc, Sqrat::SharedPoolAllocator<NetworkTableSrc>> c(table.GetVM(),
                                                                                 "NetworkTableSrc");
    c.Doc("the table a network node publishes: scripts write it like a table, and every change "
          "reaches the neighbours");
    c.SquirrelFunc("_newslot", &NetworkTableSrc::NewSlotNative,
                   "(name, value) table.name <- value: a new named value (numbers, strings, bools)")
        .SquirrelFunc(
            "_set", &NetworkTableSrc::SetNative,
            "(name, value) table.name = value: changes a value; its neighbours hear of it")
        .SquirrelFunc("_get", &NetworkTableSrc::GetNative, "(name) table.name: a value");
    table.Bind("NetworkTableSrc", c);
}

SQInteger NetworkTableSrc::NewSlotNative(HSQUIRRELVM vm) {
    return WriteNative(vm, Write::NewSlot);
}

SQInteger NetworkTableSrc::SetNative(HSQUIRRELVM vm) {
    return WriteNative(vm, Write::Set);
}

SQInteger NetworkTableSrc::WriteNative(HSQUIRRELVM vm, Write mode) {
    // The three are the instance, the name and the value, at stack positions 1, 2 and 3.
    if (sq_gettop(vm) != 3) return sq_throwerror(vm, "wrong number of parameters");
    NetworkTableSrc* self = Sqrat::ClassType<NetworkTableSrc>::Get(vm, 1, false);
    std::string name;
    if (!ReadName(vm, 2, name))
        return sq_throwerror(vm, "the name of a replicated value must be a string");
    // Lengths travel as one byte: a longer text would arrive cut short, so it is refused here.
    if (name.size() > kMaxReplicatedText)
        return sq_throwerror(vm, "the name of a replicated value is longer than 255 bytes");
    if (sq_gettype(vm, 3) == OT_STRING && sq_getsize(vm, 3) > SQInteger(kMaxReplicatedText))
        return sq_throwerror(vm, "a replicated string is longer than 255 bytes");
    self->Store(vm, name, 3, mode);
    return 0;
}

void NetworkTableSrc::Store(HSQUIRRELVM vm, const std::string& name, SQInteger valueIdx,
                            Write mode) {
    {
        std::lock_guard guard(lock_);
        // Indexing adds a missing name. Setting a new name to null then returns at the comparison
        // below and leaves the entry at version 0, which no delta carries. A NewSlot write skips
        // that comparison and is stamped even when the value is the same.
        Entry& entry = entries_[name];
        // An entry created here holds null, as an empty handle does.
        if (mode == Write::Set && SameValue(vm, entry.value, valueIdx)) return;
        entry.value = Sqrat::Object::FromStack(vm, valueIdx);
        // With version_ at 7 this entry becomes 8, so a receiver that acknowledged 7 gets it in
        // its next delta.
        entry.version = ++version_;
        ReplicatedValue encoded = EncodeReplicated(vm, valueIdx);
        // Other types keep the bytes they had and are left out of deltas.
        if (encoded.type != ReplicatedType::None)
            entry.encoded = std::move(encoded);
        else
            entry.encoded.type = ReplicatedType::None;
    }
    // The lock is released by now because std::mutex is not recursive: a change function that read
    // the version or built a delta on this thread would otherwise deadlock.
    NotifyChange();
}

SQInteger NetworkTableSrc::GetNative(HSQUIRRELVM vm) {
    if (sq_gettop(vm) != 2) return sq_throwerror(vm, "wrong number of parameters");
    NetworkTableSrc* self = Sqrat::ClassType<NetworkTableSrc>::Get(vm, 1, false);
    std::string name;
    if (ReadName(vm, 2, name)) {
        std::lock_guard guard(self->lock_);
        auto it = self->entries_.find(name);
        // An entry that still has its empty handle has no VM and reads as null below, like an
        // unknown name.
        if (it != self->entries_.end() && it->second.value.GetVM()) {
            sq_pushobject(vm, it->second.value.GetObject());
            return 1;
        }
    }
    sq_pushnull(vm);
    return 1;
}

void NetworkTableSrc::BuildRawStream(std::uint32_t acknowledged, std::vector<std::uint8_t>& out) {
    out.clear();
    std::lock_guard guard(lock_);
    // The version is read under the same lock as the entries, so it covers exactly the changes
    // listed. Were a write to slip in between, a receiver could acknowledge a change it was never
    // sent.
    VL4::AppendU32LE(out, version_);
    for (const auto& [name, entry] : entries_) {
        // With 5 acknowledged, entries at versions 3, 6 and 9 yield the last two; with 0
        // acknowledged, every written value of a sendable type goes out.
        if (entry.version <= acknowledged || entry.encoded.type == ReplicatedType::None) continue;
        // The cast loses nothing, since WriteNative refuses names and strings above 255 bytes.
        out.push_back(static_cast<std::uint8_t>(name.size()));
        out.insert(out.end(), name.begin(), name.end());
        out.push_back(static_cast<std::uint8_t>(entry.encoded.type));
        if (entry.encoded.type == ReplicatedType::String)
            out.push_back(static_cast<std::uint8_t>(entry.encoded.bytes.size()));
        out.insert(out.end(), entry.encoded.bytes.begin(), entry.encoded.bytes.end());
    }
    // With no changes to send, the stream is still 5 bytes, the least that
    // NetworkTableDst::ApplyDelta accepts.
    out.push_back(kDeltaEnd);
}

std::size_t NetworkTableSrc::EncodeDelta(std::uint8_t* output, std::size_t capacity,
                                         std::uint32_t acknowledged) {
    // The first two bytes of the output are reserved for the raw length, so there must be room
    // beyond them.
    if (!output || capacity <= 2) return 0;
    ++encodes_;
    BuildRawStream(acknowledged, raw_);
    // 65535 is the largest length the field can hold; 65536 would be stored as 0 and the receiver
    // would refuse the delta.
    if (raw_.size() > 0xFFFF) return 0;
    const std::uint32_t packed = VL4::CompressBuffer(
        raw_.data(), static_cast<std::uint32_t>(raw_.size()), output + 2,
        static_cast<std::uint32_t>(std::min<std::size_t>(capacity - 2, 0xFFFFFFFFu)));
    if (packed == 0) return 0;
    VL4::StoreU16LE(output, static_cast<std::uint16_t>(raw_.size()));
    // A 300-byte raw stream packed into 120 bytes gives 122.
    return 2 + packed;
}

std::uint32_t NetworkTableSrc::GetVersion() {
    std::lock_guard guard(lock_);
    return version_;
}

// change_ is not guarded by lock_, so set it while no other thread can be in NotifyChange.
void NetworkTableSrc::SetChangeFunction(std::function<void()> change) {
    change_ = std::move(change);
}

void NetworkTableSrc::NotifyChange() {
    if (change_) change_();
}

} // namespace Tarn
