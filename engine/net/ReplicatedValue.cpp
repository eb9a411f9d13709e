/*
 * Converts script values to the typed bytes a table delta carries, and back. EncodeReplicated
 * reads a stack slot and leaves the stack as it was, while PushReplicated adds exactly one value
 * whatever it is given. Numbers and booleans share one four-byte little-endian form, so both
 * directions must agree on it.
 */
#include "engine/net/ReplicatedValue.h"

#include "platform/files/ByteOrder.h"

#include <cstring>

namespace Tarn {

namespace {

ReplicatedValue FourBytes(ReplicatedType type, std::uint32_t bits) {
    ReplicatedValue v{type, std::vector<std::uint8_t>(4)};
    VL4::StoreU32LE(v.bytes.data(), bits);
    return v;
}

} // namespace

ReplicatedValue EncodeReplicated(HSQUIRRELVM vm, SQInteger idx) {
    switch (sq_gettype(vm, idx)) {
    case OT_INTEGER: {
        SQInteger i = 0;
        sq_getinteger(vm, idx, &i);
        // Only the low 32 bits travel: -1 becomes 0xFFFFFFFF, and PushReplicated restores the
        // sign.
        return FourBytes(ReplicatedType::Integer, static_cast<std::uint32_t>(i));
    }
    case OT_FLOAT: {
        SQFloat f = 0;
        sq_getfloat(vm, idx, &f);
        float value = static_cast<float>(f);
        std::uint32_t bits = 0;
        // Copies the bit pattern, where a conversion would turn 1.5 into 1; 1.5 travels as
        // 0x3FC00000.
        std::memcpy(&bits, &value, 4);
        return FourBytes(ReplicatedType::Float, bits);
    }
    case OT_BOOL: {
        SQBool b = SQFalse;
        sq_getbool(vm, idx, &b);
        return FourBytes(ReplicatedType::Bool, b ? 1u : 0u);
    }
    case OT_STRING: {
        const SQChar* s = nullptr;
        sq_getstring(vm, idx, &s);
        const auto n = static_cast<std::size_t>(sq_getsize(vm, idx));
        const auto* p = reinterpret_cast<const std::uint8_t*>(s);
        return {ReplicatedType::String, std::vector<std::uint8_t>(p, p + n)};
    }
    default:
        return {};
    }
}

void PushReplicated(HSQUIRRELVM vm, const ReplicatedValue& value) {
    // The bytes are loaded only when there are exactly four; otherwise a number or boolean falls
    // through to the null at the end.
    const bool four = value.bytes.size() == 4;
    const std::uint32_t bits = four ? VL4::LoadU32LE(value.bytes.data()) : 0;
    switch (value.type) {
    case ReplicatedType::Integer:
        // Going through int32_t extends the sign: 0xFFFFFFFE becomes -2, not 4294967294, where
        // SQInteger has 64 bits.
        if (four)
            return sq_pushinteger(vm, static_cast<SQInteger>(static_cast<std::int32_t>(bits)));
        break;
    case ReplicatedType::Float:
        if (four) {
            float f = 0;
            std::memcpy(&f, &bits, 4);
            return sq_pushfloat(vm, f);
        }
        break;
    case ReplicatedType::Bool:
        if (four) return sq_pushbool(vm, bits != 0 ? SQTrue : SQFalse);
        break;
    case ReplicatedType::String:
        // An empty vector may have no storage, and a null text would push null.
        return sq_pushstring(
            vm, value.bytes.empty() ? "" : reinterpret_cast<const SQChar*>(value.bytes.data()),
            static_cast<SQInteger>(value.bytes.size()));
    default:
        break;
    }
    sq_pushnull(vm);
}

} // namespace Tarn
