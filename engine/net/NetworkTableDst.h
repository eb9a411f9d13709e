// A read-only replica of a neighbour's published table, filled from the table deltas that
// neighbour sends. Scripts read it like a table; their writes are accepted and ignored.
#pragma once

#include "engine/net/ReplicatedValue.h"
#include "engine/system/Object.h"
#include "sqrat/Table.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Tarn {

class NetworkTableDst : public Object, public std::enable_shared_from_this<NetworkTableDst> {
public:
    // A neighbour names at most this many values: a delta may bring new names only while the
    // replica holds fewer, so no peer can grow it without bound.
    static constexpr std::size_t kMaxEntries = 4096;

    explicit NetworkTableDst(HSQUIRRELVM vm);
    NetworkTableDst(const NetworkTableDst&) = delete;
    NetworkTableDst& operator=(const NetworkTableDst&) = delete;

    static void Register(Sqrat::TableBase& table);

    static SQInteger GetNative(HSQUIRRELVM vm);
    static SQInteger IgnoreWriteNative(HSQUIRRELVM vm);

    // A delta's data as it follows the message header: u16 raw length, deflated raw stream.
    // False when it does not inflate to exactly that length or is older than what is held.
    bool ApplyDelta(const std::uint8_t* data, std::size_t length);
    // The raw stream itself. Deltas apply in version order: one whose version is not above
    // the replica's (a late or repeated copy) changes nothing and gives false.
    bool ApplyRaw(const std::uint8_t* raw, std::size_t length);

    // Forgets every value: the slot's next neighbour starts from nothing.
    void Reset();

    std::uint32_t GetVersion();
    std::size_t Size();
    std::optional<ReplicatedValue> Find(const std::string& name);

private:
    std::mutex lock_;
    std::uint32_t version_ = 0;
    std::map<std::string, ReplicatedValue> entries_;
};

} // namespace Tarn
