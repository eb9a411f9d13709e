/*
 * Records device input in slots, plays it back, and stores it in replay files together with a
 * script table. Saving packs userdata_ into a compressed header blob and hands it to the platform
 * recorder, which writes the file. Loading goes the other way: a scratch recorder reads the file,
 * its blob is unpacked into a new table, and only then is this recorder changed. The natives read
 * their arguments from the script stack, where index 1 is the recorder and the arguments start at
 * 2. Loading drops the devices, so a script sets them after it and before playing.
 */
#include "engine/input/InputRecorder.h"

#include "engine/input/InputGlobal.h"
#include "engine/input/InputMulti.h"
#include "engine/input/InputSingle.h"
#include "engine/script/ScriptArgs.h"
#include "engine/script/TableSerializer.h"
#include "engine/system/ISystem.h"
#include "platform/files/ByteOrder.h"
#include "platform/files/CompressBuffer.h"
#include "platform/files/FileFinder.h"
#include "sqrat/Class.h"
#include "sqrat/SharedPoolAllocator.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace Tarn {

namespace {

using namespace ScriptArgs;

constexpr const char* kHeaderWriteText = "the replay header table cannot be written";

// The recorder is the instance at stack index 1 of every native.
InputRecorder& Self(HSQUIRRELVM vm) {
    InputRecorder& self = *Sqrat::ClassType<InputRecorder>::Get(vm, 1, false);
    self.RequireSystem();
    return self;
}

// The recorder, the path and the game id of a call that names a replay file; a script error
// for arguments of other kinds.
struct FileCall {
    // Self comes first in the initialiser list, so the System is required before an argument is
    // read.
    explicit FileCall(HSQUIRRELVM vm) : self(Self(vm)) {
        SQInteger id = 0;
        if (!ArgString(vm, 2, path) || !ArgNumber(vm, 3, id))
            throw Sqrat::Exception("Invalid arguments.");
        // Only the low 32 bits of the id are kept: -1 becomes 4294967295, both when saving and
        // when loading, so the two still match.
        gameId = static_cast<std::uint32_t>(id);
    }
    InputRecorder& self;
    std::string path;
    std::uint32_t gameId = 0;
};

// Pushes a new table read from the recorder's header blob; false, with nothing pushed, when the
// blob is damaged.
bool PushHeaderTable(HSQUIRRELVM vm, VL4::InputRecorder& recorder) {
    sq_newtable(vm);
    // An empty blob counts as read, so a replay without a header yields an empty table and not a
    // failure.
    if (InputRecorder::UnpackHeader(vm, -1, recorder.GetHeaderData(), recorder.GetHeaderSize()))
        return true;
    // The new table is dropped here to leave the stack as the caller had it.
    sq_pop(vm, 1);
    return false;
}

// Copies every slot of the table at `from` into the table at `to` (both absolute indexes).
void CopySlots(HSQUIRRELVM vm, SQInteger from, SQInteger to) {
    // A null iterator starts sq_next at the first slot.
    sq_pushnull(vm);
    while (SQ_SUCCEEDED(sq_next(vm, from))) {
        // The stack ends in iterator, key, value. The first push copies the key, which moves the
        // value to -2, so the second push with the same index copies the value. The copies go to
        // sq_rawset and the originals are popped below, leaving the iterator on top for the next
        // turn.
        sq_push(vm, -2);
        sq_push(vm, -2);
        if (SQ_FAILED(sq_rawset(vm, to))) sq_reseterror(vm);
        sq_pop(vm, 2);
    }
    // The iterator is still on the stack when the loop ends.
    sq_pop(vm, 1);
}

} // namespace

// userdata_ starts as an empty table, so Save works before a script has assigned one.
InputRecorder::InputRecorder(HSQUIRRELVM vm) : Object(vm) {
    sq_newtable(vm);
    userdata_ = Sqrat::Object::FromStack(vm, -1);
    sq_pop(vm, 1);
}

InputRecorder::~InputRecorder() {
    // The shared_ptr keeps the System alive until the release has returned.
    if (std::shared_ptr<ISystem> s = SystemRef())
        s->ReleaseScriptObject(userdata_);
    else {
        // With the System gone the VM may be too: the handle is only forgotten.
        sq_resetobject(&userdata_.GetObject());
        userdata_.GetVM() = nullptr;
    }
}

std::optional<std::uint32_t> InputRecorder::Slot(SQInteger slot) {
    // The range is checked before the cast, since -1 would turn into 4294967295. Slot 255 is the
    // last one taken; 256 gives none.
    if (slot < 0 || slot >= kMaxSlots) return std::nullopt;
    return static_cast<std::uint32_t>(slot);
}

void InputRecorder::SetUserData(Sqrat::Object table) {
    RequireSystem();
    if (table.GetType() != OT_TABLE) throw Sqrat::Exception("Invalid arguments.");
    // The handle refers to the script's own table, so slots changed after the assignment are still
    // part of what Save writes.
    userdata_ = std::move(table);
}

bool InputRecorder::PackHeader(HSQUIRRELVM vm, const HSQOBJECT& table,
                               std::vector<std::uint8_t>& out) {
    TableStreamWriter stream(kHeaderStreamReserve, MaxTableStreamSize);
    sq_pushobject(vm, table);
    // The table was just pushed, so the stack top is its absolute index.
    const bool whole = SerializeTable(stream, vm, sq_gettop(vm));
    sq_pop(vm, 1);
    if (!whole || stream.Overflowed()) return false;
    const auto raw = static_cast<std::uint32_t>(stream.Size());
    // The spare 1024 bytes are there because zlib output can be longer than its input, above all
    // for a short stream.
    std::vector<std::uint8_t> packed(raw + 1024);
    const std::uint32_t size =
        VL4::CompressBuffer(stream.Data(), raw, packed.data(), static_cast<std::uint32_t>(packed.size()));
    if (size == 0) return false;
    // `out` is untouched until everything that can fail has passed. A stream of 300 bytes that
    // compresses to 120 gives a blob of 128: the number 120, the number 300, then the 120 bytes.
    out.clear();
    VL4::AppendU32LE(out, size);
    VL4::AppendU32LE(out, raw);
    out.insert(out.end(), packed.begin(), packed.begin() + size);
    return true;
}

bool InputRecorder::UnpackHeader(HSQUIRRELVM vm, SQInteger idx, const std::uint8_t* blob,
                                 std::size_t size) {
    if (size == 0) return true;
    // The two length words take 8 bytes. This check also keeps size - 8 below from wrapping
    // around.
    if (size < 8) return false;
    const std::uint32_t packed = VL4::LoadU32LE(blob);
    const std::uint32_t raw = VL4::LoadU32LE(blob + 4);
    // The lengths come from the file, so they are tested before memory is spent on them. A blob of
    // 128 bytes may claim at most 120 packed bytes; with fewer, the rest is ignored.
    if (packed > size - 8 || raw > MaxTableStreamSize ||
        !VL4::InflatedSizePlausible(raw, packed))
        return false;
    std::vector<std::uint8_t> stream;
    // The stream must inflate to exactly the raw size the blob claims, or the blob counts as
    // damaged.
    if (!VL4::UncompressGrowing(blob + 8, packed, raw, stream) || stream.size() != raw)
        return false;
    TableStreamReader reader(stream.data(), stream.size());
    return DeserializeTable(reader, vm, Absolute(vm, idx));
}

SQInteger InputRecorder::SaveNative(HSQUIRRELVM vm) {
    if (!CountIs(vm, 2)) return WrongCount(vm);
    FileCall call(vm);
    std::vector<std::uint8_t> header;
    // Packing comes before SetHeader, so a table that cannot be written throws and leaves the
    // previous header in place. A file that cannot be written returns false instead.
    if (!PackHeader(vm, call.self.userdata_.GetObject(), header))
        throw Sqrat::Exception(kHeaderWriteText);
    call.self.SetHeader(header.data(), static_cast<std::uint32_t>(header.size()));
    return PushBool(vm, call.self.Save(call.path.c_str(), call.gameId));
}

SQInteger InputRecorder::LoadNative(HSQUIRRELVM vm) {
    if (!CountIs(vm, 2)) return WrongCount(vm);
    FileCall call(vm);
    // The file is read whole into a scratch recorder first, so a header that does not read
    // leaves this one as it was: such a file is no replay that loads.
    VL4::InputRecorder probe;
    if (!probe.Load(call.path.c_str(), call.gameId) || !PushHeaderTable(vm, probe))
        return PushBool(vm, false);
    // The handle is taken before the pop, so the table stays referenced once it is off the stack.
    Sqrat::Object table = Sqrat::Object::FromStack(vm, -1);
    sq_pop(vm, 1);
    // This second read can still fail, for instance if the file changed since the first; userdata_
    // is replaced only after it succeeds.
    if (!call.self.Load(call.path.c_str(), call.gameId)) return PushBool(vm, false);
    call.self.userdata_ = std::move(table);
    return PushBool(vm, true);
}

SQInteger InputRecorder::LoadHeaderNative(HSQUIRRELVM vm) {
    if (!CountIs(vm, 3)) return WrongCount(vm);
    FileCall call(vm);
    // A third argument that is no table gives false, while a bad path or id throws.
    if (sq_gettype(vm, 4) != OT_TABLE) return PushBool(vm, false);
    VL4::InputRecorder probe;
    if (!probe.LoadHeader(call.path.c_str(), call.gameId) || !PushHeaderTable(vm, probe))
        return PushBool(vm, false);
    // PushHeaderTable left the new table on top of the stack, so the top is its absolute index; 4
    // is the script's table.
    CopySlots(vm, sq_gettop(vm), 4);
    sq_pop(vm, 1);
    // The recorder takes the blob as well, but userdata_ stays as it was, and Save packs userdata_
    // over this blob again.
    call.self.SetHeader(probe.GetHeaderData(), probe.GetHeaderSize());
    return PushBool(vm, true);
}

SQInteger InputRecorder::EnumFileNative(HSQUIRRELVM vm) {
    if (!CountIs(vm, 4)) return WrongCount(vm);
    Self(vm);
    std::string directory;
    SQInteger id = 0;
    if (!ArgString(vm, 2, directory) || !ArgNumber(vm, 4, id))
        throw Sqrat::Exception("Invalid arguments.");
    // A list that is no array ends the call without an error, before the folder is searched.
    if (sq_gettype(vm, 5) != OT_ARRAY) return 0;
    std::string wildcard;
    // A wildcard that does not read as a string, such as null, leaves the finder without a filter.
    const bool filtered = ArgString(vm, 3, wildcard);
    VL4::FileFinder finder;
    for (bool found = finder.FindFirstWildcard(directory.c_str(),
                                               filtered ? wildcard.c_str() : nullptr, nullptr);
         found; found = finder.FindNext()) {
        // Each file gets its own scratch recorder, so nothing of one file's header carries over to
        // the next.
        VL4::InputRecorder probe;
        if (!probe.LoadHeader(finder.GetCurrent().c_str(), static_cast<std::uint32_t>(id)))
            continue;
        // A file whose header table is damaged is no replay of this game.
        if (!PushHeaderTable(vm, probe)) continue;
        PushText(vm, finder.GetCurrent());
        // The path lies on top with the header table below it at -2. The append then takes the
        // table off, so each turn leaves the stack level.
        SetSlot(vm, -2, "filename");
        sq_arrayappend(vm, 5);
    }
    return 0;
}

SQInteger InputRecorder::SetDeviceNative(HSQUIRRELVM vm) {
    if (!CountIs(vm, 2)) return WrongCount(vm);
    InputRecorder& self = Self(vm);
    SQInteger slot = 0;
    if (!ArgNumber(vm, 2, slot)) throw Sqrat::Exception("Invalid arguments.");
    const std::optional<std::uint32_t> index = Slot(slot);
    if (!index) return 0;
    std::shared_ptr<VL4::IInputDevice> device;
    // The three classes are tried in turn here because FindLogicalDevice does not know
    // InputGlobal.
    if (auto* single = Sqrat::ClassType<InputSingle>::Find(vm, 3))
        device = single->shared_from_this();
    else if (auto* multi = Sqrat::ClassType<InputMulti>::Find(vm, 3))
        device = multi->shared_from_this();
    else if (auto* global = Sqrat::ClassType<InputGlobal>::Find(vm, 3))
        device = global->shared_from_this();
    // Any other value leaves the slot's device as it was; ResetDevice is the call that stops one.
    if (device) self.SetDevice(*index, std::move(device));
    return 0;
}

void InputRecorder::ScriptResetDevice(int slot) {
    RequireSystem();
    if (auto index = Slot(slot)) ResetDevice(*index);
}

void InputRecorder::ScriptClear() {
    RequireSystem();
    Clear();
}

void InputRecorder::ScriptBeginPlay(int slot) {
    RequireSystem();
    if (auto index = Slot(slot)) BeginPlay(*index);
}

void InputRecorder::ScriptBeginRecord(int slot) {
    RequireSystem();
    if (auto index = Slot(slot)) BeginRecord(*index);
}

bool InputRecorder::IsFinished(int slot) {
    RequireSystem();
    const std::optional<std::uint32_t> index = Slot(slot);
    // A slot that is out of range or has no record counts as finished, so a script waiting for the
    // end does not wait forever.
    if (!index || !HasRecord(*index)) return true;
    // With 600 frames recorded, position 599 is still playing and 600 is finished.
    return GetPlayPosition(*index) >= GetFrameCount(*index);
}

int InputRecorder::ScriptGetFrameCount(int slot) {
    RequireSystem();
    const std::optional<std::uint32_t> index = Slot(slot);
    // The count is capped before the cast, as anything above 2147483647 would not fit a script's
    // int.
    return index ? static_cast<int>(std::min<std::uint32_t>(GetFrameCount(*index), INT32_MAX)) : 0;
}

void RegisterInputRecorder(Sqrat::TableBase& table) {
    using R = InputRecorder;
    using A = Sqrat::SharedPoolAllocator<R>;
    Sqrat::Class<R, A> c(table.GetVM(), "InputRecorder");
    c.Doc("records the input of devices in slots, one state word for each Update of a slot's "
          "device, and plays it back into them: replays. To play one: Load, SetDevice, then "
          "BeginPlay")
        .SquirrelFunc("constructor", &A::ConstructNoArgs, "() makes an empty recorder")
        .SquirrelFunc("Save", &R::SaveNative,
                      "(path, gameId) -> bool: writes the replay, userdata as its header, to a "
                      "file in the game folder; gameId is an integer that Load must be given; "
                      "false when the file cannot be written, said on stderr with the file and "
                      "why")
        .SquirrelFunc("Load", &R::LoadNative,
                      "(path, gameId) -> bool: reads a replay saved with that integer gameId "
                      "(false for any other file, which changes nothing); its header becomes "
                      "userdata and its recordings replace every slot, with no device: SetDevice "
                      "comes after")
        .SquirrelFunc("SetDevice", &R::SetDeviceNative,
                      "(slot, device) the InputSingle, InputMulti or InputGlobal that slot "
                      "records from or plays into; after Load, which drops every device, and "
                      "before BeginPlay or BeginRecord")
        .Func("ResetDevice", &R::ScriptResetDevice,
              "(slot) the slot's device reads its own input again: playing or recording stops")
        .Func("Clear", &R::ScriptClear, "forgets every recording")
        .Func("BeginPlay", &R::ScriptBeginPlay,
              "(slot) each Update of the device the slot holds now takes the recording's next "
              "word instead of its input; without a device yet it plays nothing, silently")
        .Func("BeginRecord", &R::ScriptBeginRecord,
              "(slot) each Update of the device the slot holds now appends a word, its directions "
              "and buttons, to the slot's emptied recording; without a device it records nothing")
        .Func("IsFinished", &R::IsFinished,
              "(slot) the slot's recording has been played to its end (true when it has none)")
        .Func("GetFrameCount", &R::ScriptGetFrameCount,
              "(slot) the updates the slot's recording holds (0 for a slot outside 0 to 255)")
        .SquirrelFunc("LoadHeader", &R::LoadHeaderNative,
                      "(path, gameId, table) -> bool: copies only the replay's header into "
                      "table")
        .SquirrelFunc("EnumFile", &R::EnumFileNative,
                      "(folder, wildcard, gameId, list) appends to the array list the header "
                      "table of each replay of that game in folder (wildcard null: every file), "
                      "with its path as filename")
        .Prop("userdata", &R::GetUserData, &R::SetUserData,
              "the table saved as the replay's header");
    table.Bind("InputRecorder", c);
}

} // namespace Tarn
