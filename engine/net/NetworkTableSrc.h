// A table of named values that a network node owns and publishes. Scripts write it like an
// ordinary table; every change is stamped with a new version, and the owning node sends each
// neighbour the entries changed after the version that neighbour acknowledged.
#pragma once

#include "engine/net/ReplicatedValue.h"
#include "engine/system/Object.h"
#include "sqrat/Object.h"
#include "sqrat/Table.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tarn {

class NetworkTableSrc : public Object, public std::enable_shared_from_this<NetworkTableSrc> {
public:
    explicit NetworkTableSrc(HSQUIRRELVM vm);
    ~NetworkTableSrc() override;
    NetworkTableSrc(const NetworkTableSrc&) = delete;
    NetworkTableSrc& operator=(const NetworkTableSrc&) = delete;

    // Binds the script class with its metamethods into `table`.
    static void Register(Sqrat::TableBase& table);

    // Script metamethods (instance, name, value) and (instance, name).
    static SQInteger NewSlotNative(HSQUIRRELVM vm);
    static SQInteger SetNative(HSQUIRRELVM vm);
    static SQInteger GetNative(HSQUIRRELVM vm);

    // Writes the u16 raw stream length and the deflated raw stream of every entry changed after
    // `acknowledged`; the bytes written, 0 when the stream does not fit or is too long for its
    // length field.
    std::size_t EncodeDelta(std::uint8_t* output, std::size_t capacity, std::uint32_t acknowledged);
    // The raw stream itself (tests and the encoder).
    void BuildRawStream(std::uint32_t acknowledged, std::vector<std::uint8_t>& out);
    // The length of the raw stream of the last EncodeDelta, and how many EncodeDelta built.
    std::size_t GetLastRawSize() const { return raw_.size(); }
    std::size_t GetEncodeCount() const { return encodes_; }

    std::uint32_t GetVersion();
    // Called, outside the lock, after every change; the owning node starts its sender with it.
    void SetChangeFunction(std::function<void()> change);
    void NotifyChange();

private:
    struct Entry {
        Sqrat::Object value;
        std::uint32_t version = 0;
        ReplicatedValue encoded;
    };
    enum class Write { NewSlot, Set };
    static SQInteger WriteNative(HSQUIRRELVM vm, Write mode);
    void Store(HSQUIRRELVM vm, const std::string& name, SQInteger valueIdx, Write mode);

    std::mutex lock_;
    std::map<std::string, Entry> entries_;
    std::uint32_t version_ = 0;
    std::function<void()> change_;
    std::vector<std::uint8_t> raw_; // reused by every encoding, game thread only
    std::size_t encodes_ = 0;
};

} // namespace Tarn
