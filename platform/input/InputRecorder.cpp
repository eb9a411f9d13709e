/*
 * Keeps a list of input words per slot and moves them between devices, replay files and callers.
 * After SetDevice, BeginRecord or BeginPlay hooks a step into the device's update function, which
 * stores the encoded state or feeds the next word back until Finish or ResetDevice unhooks it. One
 * mutex, shared with the records, guards the slot list and the words. Find takes that
 * non-recursive mutex itself, so methods call it first and lock afterwards. Load builds records
 * without devices, so SetDevice must follow it before playback.
 */
#include "platform/input/InputRecorder.h"

#include "platform/files/ByteOrder.h"
#include "platform/files/CompressBuffer.h"
#include "platform/files/FileReader.h"
#include "platform/files/ReplaceFileContents.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace VL4 {
namespace {


// Reads through the replay reader while counting what is left of the file, so that no size
// read from the file is trusted beyond the bytes that can still follow.
class BoundedReader {
public:
    bool Open(const char* path) {
        if (!reader_.Open(path)) return false;
        remaining_ = reader_.GetSize();
        return true;
    }

    uint32_t Remaining() const { return remaining_; }

    bool Read(void* destination, uint32_t count) {
        // A count beyond the remainder is refused before the reader is touched, and the remainder
        // shrinks only after a full read, so the subtraction cannot wrap.
        if (count > remaining_ || !reader_.Read(destination, count)) return false;
        remaining_ -= count;
        return true;
    }

    bool ReadU32(uint32_t& value) {
        uint8_t bytes[4];
        if (!Read(bytes, 4)) return false;
        value = LoadU32LE(bytes);
        return true;
    }

private:
    FileReader reader_;
    uint32_t remaining_ = 0;
};

// Whether the device is polled on each update before the step runs: recording reads the
// device's own state, playback replaces it.
enum class PollDevice { No, First };

// Runs step on each update of the record's device (when it has one) for as long as the record
// lives, then clears the device.
template <class Step>
void HookDevice(const std::shared_ptr<InputRecorder::Device>& record, PollDevice poll, Step step) {
    IInputDevice* device = record->device.get();
    if (!device) return;
    // The record owns the device and the device holds this function, so a shared pointer here
    // would close an ownership cycle. With a weak one, the step is simply skipped once the record
    // is gone.
    std::weak_ptr<InputRecorder::Device> weak = record;
    device->SetUpdateFunction([weak, device, poll, step](INPUTDEVICESTATE* state) {
        if (poll == PollDevice::First) device->Poll();
        if (const auto r = weak.lock()) step(*r, *state);
    });
    device->Clear();
}

// Magic, version, game id and header blob, common to Load and LoadHeader.
bool ReadFileHeader(BoundedReader& in, uint32_t gameId, std::vector<uint8_t>& header) {
    // Four bytes of magic, one of version and four of game id, which therefore starts at offset 5.
    uint8_t fixed[9];
    if (!in.Read(fixed, sizeof fixed)) return false;
    if (std::memcmp(fixed, InputRecorder::Magic, 4) != 0 || fixed[4] != InputRecorder::Version ||
        LoadU32LE(fixed + 5) != gameId)
        return false;
    uint32_t size = 0;
    // The size is checked before the resize, so a damaged field cannot ask for more memory than
    // the file has bytes.
    if (!in.ReadU32(size) || size > in.Remaining()) return false;
    header.resize(size);
    return size == 0 || in.Read(header.data(), size);
}

} // namespace

// Shares the recorder's mutex rather than pointing at it, so a record still held elsewhere keeps a
// valid lock after the recorder is destroyed.
InputRecorder::Device::Device(std::shared_ptr<std::mutex> mutex) : lock(std::move(mutex)) {}

InputRecorder::Device::~Device() {
    // The device is shared and may outlive the record, so the hook is taken off here.
    if (device) device->ResetUpdateFunction();
}

InputRecorder::InputRecorder() : mutex_(std::make_shared<std::mutex>()) {}

InputRecorder::~InputRecorder() = default;

// Returns a shared pointer, so the record stays alive for the caller even if Clear or Load drops
// it from the list meanwhile. Null means the slot is out of range or empty.
std::shared_ptr<InputRecorder::Device> InputRecorder::Find(uint32_t slot) {
    std::lock_guard lock(*mutex_);
    return slot < devices_.size() ? devices_[slot] : nullptr;
}

// Parses the whole file into local objects and installs them only at the end, so a failure at any
// block leaves the header and slots as they were.
bool InputRecorder::Load(const char* path, uint32_t gameId) {
    BoundedReader in;
    std::vector<uint8_t> header;
    if (!in.Open(path) || !ReadFileHeader(in, gameId, header)) return false;
    uint32_t count = 0;
    // Every block takes at least its two sizes.
    if (!in.ReadU32(count) || count > in.Remaining() / 8) return false;

    std::vector<std::shared_ptr<Device>> devices;
    devices.reserve(count);
    std::vector<uint8_t> packed;
    std::vector<uint8_t> rawBytes;
    // One budget for all slots together: each block's words are taken from it, so many blocks
    // cannot add up to more than kMaxFrames.
    uint64_t framesLeft = kMaxFrames;
    for (uint32_t i = 0; i < count; ++i) {
        auto record = std::make_shared<Device>(mutex_);
        uint32_t compressed = 0;
        uint32_t raw = 0;
        if (!in.ReadU32(compressed) || !in.ReadU32(raw)) return false;
        // A compressed size of 0 marks a slot without words. It still becomes a record, so a slot
        // that was null when saved comes back as an empty one.
        if (compressed != 0) {
            if (compressed > in.Remaining() || raw % 2 != 0 || raw / 2 > framesLeft ||
                !InflatedSizePlausible(raw, compressed))
                return false;
            packed.resize(compressed);
            if (!in.Read(packed.data(), compressed)) return false;
            // The words are only kept once the stream has given every one of them.
            if (!UncompressGrowing(packed.data(), compressed, raw, rawBytes) ||
                rawBytes.size() != raw)
                return false;
            framesLeft -= raw / 2;
            // Words are stored little-endian; the list holds them in host order.
            record->frames.resize(raw / 2);
            for (uint32_t w = 0; w < raw / 2; ++w)
                record->frames[w] = LoadU16LE(rawBytes.data() + 2 * w);
            record->frameCount = raw / 2;
        }
        devices.push_back(std::move(record));
    }

    header_ = std::move(header);
    {
        std::lock_guard lock(*mutex_);
        devices_.swap(devices);
    }
    // The old records go here, outside the lock; each unhooks its device as it goes.
    return true;
}

bool InputRecorder::Save(const char* path, uint32_t gameId) {
    if (!path) return false;
    std::vector<uint8_t> out;
    out.insert(out.end(), Magic, Magic + 4);
    out.push_back(Version);
    AppendU32LE(out, gameId);
    AppendU32LE(out, static_cast<uint32_t>(header_.size()));
    out.insert(out.end(), header_.begin(), header_.end());

    // Copying the pointers keeps the records alive while they are written, without holding the
    // mutex during compression.
    std::vector<std::shared_ptr<Device>> devices;
    {
        std::lock_guard lock(*mutex_);
        devices = devices_;
    }
    AppendU32LE(out, static_cast<uint32_t>(devices.size()));
    std::vector<uint8_t> raw;
    std::vector<uint8_t> packed;
    for (const std::shared_ptr<Device>& record : devices) {
        if (!record) {
            AppendU32LE(out, 0);
            AppendU32LE(out, 0);
            continue;
        }
        {
            // Only the copy of the words needs the lock. The first frameCount entries count; the
            // vector may be longer, as it grows ahead of use.
            std::lock_guard lock(*mutex_);
            raw.resize(static_cast<size_t>(record->frameCount) * 2);
            for (uint32_t i = 0; i < record->frameCount; ++i)
                StoreU16LE(raw.data() + 2 * i, record->frames[i]);
        }
        // Keeps rawSize + 2048, the size of the output buffer, within 32 bits.
        if (raw.size() > 0xFFFFFFFFu - 2048) return false;
        const auto rawSize = static_cast<uint32_t>(raw.size());
        packed.resize(rawSize + 2048);
        const uint32_t compressed =
            CompressBuffer(raw.data(), rawSize, packed.data(), rawSize + 2048);
        // A slot that cannot be compressed would be saved empty: fail rather than lose it.
        if (compressed == 0) return false;
        AppendU32LE(out, compressed);
        AppendU32LE(out, rawSize);
        out.insert(out.end(), packed.begin(), packed.begin() + compressed);
    }
    return SaveGameFile(path, out.data(), out.size());
}

// Replaces the header alone; slots, words and devices stay.
bool InputRecorder::LoadHeader(const char* path, uint32_t gameId) {
    BoundedReader in;
    std::vector<uint8_t> header;
    if (!in.Open(path) || !ReadFileHeader(in, gameId, header)) return false;
    header_ = std::move(header);
    return true;
}

// Creates the slot and its record when needed. On an empty list, slot 3 makes four entries, of
// which 0 to 2 stay null. The new device is not hooked until BeginPlay or BeginRecord, and setting
// the device already there changes nothing, hook included.
void InputRecorder::SetDevice(uint32_t slot, std::shared_ptr<IInputDevice> device) {
    std::shared_ptr<IInputDevice> replaced;
    {
        std::lock_guard lock(*mutex_);
        if (slot >= devices_.size()) devices_.resize(static_cast<size_t>(slot) + 1);
        std::shared_ptr<Device>& record = devices_[slot];
        if (!record) record = std::make_shared<Device>(mutex_);
        if (record->device != device) replaced = std::exchange(record->device, std::move(device));
    }
    // A device taken out of a slot must not keep feeding or draining that slot.
    if (replaced) replaced->ResetUpdateFunction();
}

void InputRecorder::ResetDevice(uint32_t slot) {
    if (auto record = Find(slot); record && record->device) record->device->ResetUpdateFunction();
}

void InputRecorder::Clear() {
    std::vector<std::shared_ptr<Device>> devices;
    {
        std::lock_guard lock(*mutex_);
        // The records move to a local list that is destroyed after the lock is released, so their
        // destructors call the devices without holding the mutex.
        devices.swap(devices_);
    }
}

void InputRecorder::SetHeader(const void* bytes, uint32_t size) {
    // Null bytes clear the header, whatever size says.
    if (!bytes) size = 0;
    const auto* begin = static_cast<const uint8_t*>(bytes);
    header_.assign(begin, begin + size);
}

// Copies at most size bytes; when the header is shorter, the rest of the buffer is left untouched.
void InputRecorder::GetHeader(void* buffer, uint32_t size) {
    const size_t count = std::min<size_t>(size, header_.size());
    if (buffer && count) std::memcpy(buffer, header_.data(), count);
}

// The pointer is good only until SetHeader, Load or LoadHeader changes the header.
const uint8_t* InputRecorder::GetHeaderData() {
    return header_.empty() ? nullptr : header_.data();
}

// Starts the slot's list from its first word; the words themselves are kept. Without a device only
// the position and the finished flag are reset.
void InputRecorder::BeginPlay(uint32_t slot) {
    auto record = Find(slot);
    if (!record) return;
    HookDevice(record, PollDevice::No, [](Device& r, INPUTDEVICESTATE& state) {
        uint16_t word = 0;
        {
            std::lock_guard lock(*r.lock);
            // With no word left the state is not changed and the position stays, so words appended
            // later are picked up by a following update.
            if (r.playPosition >= r.frameCount) return;
            word = r.frames[r.playPosition++];
        }
        // The word is applied after the lock is released, as the state belongs to the device and
        // not to the record.
        ApplyInputState(state, word);
    });
    std::lock_guard lock(*mutex_);
    record->playPosition = 0;
    record->finished = false;
}

// Starts a new recording over the old one. The device is polled first on each update, so the
// encoded word shows the input of that same update.
void InputRecorder::BeginRecord(uint32_t slot) {
    auto record = Find(slot);
    if (!record) return;
    HookDevice(record, PollDevice::First, [](Device& r, INPUTDEVICESTATE& state) {
        const uint16_t word = EncodeInputState(state);
        std::lock_guard lock(*r.lock);
        if (r.frameCount >= r.frames.size())
            r.frames.resize(static_cast<size_t>(r.frameCount) * 2 + 1);
        r.frames[r.frameCount++] = word;
    });
    std::lock_guard lock(*mutex_);
    // Only the count goes back to 0; the vector keeps its size and its entries are overwritten.
    record->frameCount = 0;
    record->finished = false;
}

// Unhooks the device and keeps the words for Save or GetFrames. A second call does nothing until
// BeginPlay, BeginRecord or ResetFrames clears the flag.
void InputRecorder::Finish(uint32_t slot) {
    auto record = Find(slot);
    if (!record || record->finished) return;
    if (record->device) record->device->ResetUpdateFunction();
    record->finished = true;
}

// Empties the list but leaves the hook and the play position alone.
void InputRecorder::ResetFrames(uint32_t slot) {
    auto record = Find(slot);
    if (!record) return;
    std::lock_guard lock(*mutex_);
    record->frameCount = 0;
    record->finished = false;
}

// Copies the words of [first, end) and returns how many came. With 10 words stored, first 8 and
// end 12 give 2. The destination needs room for end - first words.
uint32_t InputRecorder::GetFrames(uint32_t slot, uint16_t* destination, uint32_t first,
                                  uint32_t end) {
    auto record = Find(slot);
    if (!record || !destination) return 0;
    std::lock_guard lock(*mutex_);
    end = std::min(end, record->frameCount);
    if (first >= end) return 0;
    std::copy(record->frames.begin() + first, record->frames.begin() + end, destination);
    return end - first;
}

// Takes the words of [first, end), where source[0] is word first, and adds only those not yet
// stored. Words already in the list are never changed, so overlapping ranges may be sent again.
void InputRecorder::SetFrames(uint32_t slot, const uint16_t* source, uint32_t first, uint32_t end) {
    auto record = Find(slot);
    if (!record || !source) return;
    std::lock_guard lock(*mutex_);
    const uint32_t count = record->frameCount;
    // The range must touch or overlap the end of the list and reach past it; a gap or a range with
    // nothing new is ignored.
    if (!(first <= count && count < end)) return;
    if (record->frames.size() < end) record->frames.resize(end);
    // With 10 words stored, first 8 and end 12, this copies source[2] and source[3] to places 10
    // and 11.
    std::copy(source + (count - first), source + (end - first), record->frames.begin() + count);
    record->frameCount = end;
}

void InputRecorder::AppendFrame(uint32_t slot, uint16_t word) {
    auto record = Find(slot);
    if (!record) return;
    std::lock_guard lock(*mutex_);
    // Growth runs 1, 3, 7, 15 and so on; the + 1 is what gets an empty vector started.
    if (record->frameCount >= record->frames.size())
        record->frames.resize(static_cast<size_t>(record->frameCount) * 2 + 1);
    record->frames[record->frameCount++] = word;
}

uint32_t InputRecorder::GetSlotCount() {
    std::lock_guard lock(*mutex_);
    return static_cast<uint32_t>(devices_.size());
}

// A slot below GetSlotCount can still be null, when SetDevice grew the list past it.
bool InputRecorder::HasRecord(uint32_t slot) {
    return Find(slot) != nullptr;
}

uint32_t InputRecorder::GetFrameCount(uint32_t slot) {
    auto record = Find(slot);
    if (!record) return 0;
    std::lock_guard lock(*mutex_);
    return record->frameCount;
}

// The index of the next word to play, which is also the number played since BeginPlay.
uint32_t InputRecorder::GetPlayPosition(uint32_t slot) {
    auto record = Find(slot);
    if (!record) return 0;
    std::lock_guard lock(*mutex_);
    return record->playPosition;
}

} // namespace VL4
