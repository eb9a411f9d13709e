// The values a replicated table carries and their form in a table delta's raw stream: per entry a
// name length byte, the name, a type byte, then four value bytes (integer, float, boolean) or a
// length byte and the characters (string); an end byte closes the list.
#pragma once

#include "squirrel/include/squirrel.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Tarn {

enum class ReplicatedType : std::uint8_t {
    Integer = 0,
    Float = 1,
    Bool = 2,
    String = 3,
    None = 0xFF, // held by a source table but never sent
};

// The byte that closes an entry list.
constexpr std::uint8_t kDeltaEnd = 5;
// Names and strings travel with a one-byte length.
constexpr std::size_t kMaxReplicatedText = 255;

struct ReplicatedValue {
    ReplicatedType type = ReplicatedType::None;
    std::vector<std::uint8_t> bytes;

    bool operator==(const ReplicatedValue&) const = default;
};

// The replicated form of the value at idx: integers, floats and booleans as four little-endian
// bytes, strings as their characters; any other type gives None and no bytes.
ReplicatedValue EncodeReplicated(HSQUIRRELVM vm, SQInteger idx);
// Pushes the script value of a replicated one (null for None or a damaged length).
void PushReplicated(HSQUIRRELVM vm, const ReplicatedValue& value);

} // namespace Tarn
