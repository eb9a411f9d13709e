// Script class InputRecorder: replays of logical devices, with a script table (`userdata`)
// carried in the replay header.
#pragma once

#include "engine/system/Object.h"
#include "platform/input/InputRecorder.h"
#include "sqrat/Object.h"
#include "sqrat/Table.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Tarn {

class InputRecorder : public VL4::InputRecorder, public Object {
public:
    // Slots a script may use: 0 up to this, exclusive. Far more players and spectators than a
    // match has, and small enough that using one never grows the slot list out of bounds; a
    // slot beyond them names no record.
    static constexpr int kMaxSlots = 256;
    // The table stream of `userdata` may grow this large before it is compressed.
    static constexpr std::size_t kHeaderStreamReserve = 131072;

    explicit InputRecorder(HSQUIRRELVM vm);
    ~InputRecorder() override;

    // The header blob of a table: u32 compressed size, u32 raw size, the zlib stream of the
    // table's table stream. False when the table cannot be written whole (a cycle, nesting too
    // deep, a stream too large) or does not compress.
    static bool PackHeader(HSQUIRRELVM vm, const HSQOBJECT& table, std::vector<std::uint8_t>& out);
    // Reads a header blob into the table at idx; an empty blob reads as nothing. False for a
    // damaged blob.
    static bool UnpackHeader(HSQUIRRELVM vm, SQInteger idx, const std::uint8_t* blob,
                             std::size_t size);

    // The natives: arguments are checked here, as the methods take several value kinds.
    static SQInteger SaveNative(HSQUIRRELVM vm);
    static SQInteger LoadNative(HSQUIRRELVM vm);
    static SQInteger SetDeviceNative(HSQUIRRELVM vm);
    static SQInteger LoadHeaderNative(HSQUIRRELVM vm);
    static SQInteger EnumFileNative(HSQUIRRELVM vm);

    void ScriptResetDevice(int slot);
    void ScriptClear();
    void ScriptBeginPlay(int slot);
    void ScriptBeginRecord(int slot);
    // Play position at or past the frame count; a slot without a record (any slot out of range
    // among them) has nothing to play.
    bool IsFinished(int slot);
    // The frames the slot holds, recorded, loaded or received; 0 for a slot without a record.
    // Network play reads it to feed its own pad one replay word for each frame the match took.
    int ScriptGetFrameCount(int slot);

    Sqrat::Object GetUserData() const { return userdata_; }
    void SetUserData(Sqrat::Object table);

private:
    // The slot as the platform recorder takes it; none for a slot out of range, which names no
    // record, so the call that names it does nothing.
    static std::optional<std::uint32_t> Slot(SQInteger slot);

    Sqrat::Object userdata_;
};

void RegisterInputRecorder(Sqrat::TableBase& table);

} // namespace Tarn
