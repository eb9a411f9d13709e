#pragma once

#include "platform/input/IInputDevice.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace VL4 {

// Per-slot lists of input state words: records a logical device into its slot's list,
// plays a list back into a device, and reads and writes replay files ("VLRP"). Network
// play fills and reads the lists from its own threads through the frame operations.
class InputRecorder : public std::enable_shared_from_this<InputRecorder> {
public:
    struct Device {
        explicit Device(std::shared_ptr<std::mutex> lock);
        ~Device();
        Device(const Device&) = delete;
        Device& operator=(const Device&) = delete;

        uint32_t frameCount = 0;
        uint32_t playPosition = 0;
        bool finished = false;
        std::shared_ptr<IInputDevice> device;
        std::vector<uint16_t> frames;
        std::shared_ptr<std::mutex> lock;
    };

    InputRecorder();
    virtual ~InputRecorder();
    InputRecorder(const InputRecorder&) = delete;
    InputRecorder& operator=(const InputRecorder&) = delete;

    virtual bool Load(const char* path, uint32_t gameId);
    virtual bool Save(const char* path, uint32_t gameId);
    virtual bool LoadHeader(const char* path, uint32_t gameId);
    virtual void SetDevice(uint32_t slot, std::shared_ptr<IInputDevice> device);
    virtual void ResetDevice(uint32_t slot);
    virtual void Clear();
    virtual void SetHeader(const void* bytes, uint32_t size);
    virtual void GetHeader(void* buffer, uint32_t size);
    virtual const uint8_t* GetHeaderData();
    virtual void BeginPlay(uint32_t slot);
    virtual void BeginRecord(uint32_t slot);
    virtual void Finish(uint32_t slot);
    virtual void ResetFrames(uint32_t slot);
    virtual uint32_t GetFrames(uint32_t slot, uint16_t* destination, uint32_t first, uint32_t end);
    virtual void SetFrames(uint32_t slot, const uint16_t* source, uint32_t first, uint32_t end);
    virtual void AppendFrame(uint32_t slot, uint16_t word);

    uint32_t GetHeaderSize() const { return static_cast<uint32_t>(header_.size()); }
    // Number of device slots, empty ones included.
    uint32_t GetSlotCount();
    bool HasRecord(uint32_t slot);
    uint32_t GetFrameCount(uint32_t slot);
    uint32_t GetPlayPosition(uint32_t slot);

    static constexpr char Magic[4] = {'V', 'L', 'R', 'P'};
    // The frames a replay may hold over all its slots: 2^23 state words (16 MiB), more than 38
    // hours of one player at 60 updates a second, far past any match. A file or a peer that
    // claims more is damaged.
    static constexpr uint32_t kMaxFrames = uint32_t(1) << 23;
    static constexpr uint8_t Version = 0;

protected:
    std::shared_ptr<Device> Find(uint32_t slot);

    std::vector<uint8_t> header_;
    std::vector<std::shared_ptr<Device>> devices_;
    std::shared_ptr<std::mutex> mutex_;
};

} // namespace VL4
