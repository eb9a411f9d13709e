#pragma once
// Three integers and a list of pairs that a layer stores with its key frames. Nothing here
// evaluates them: they survive loading, copying and saving unchanged.
#include "mise/binder/BaseSerializable.h"
#include "mise/binder/Binder.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Mise {

class TimeLine final : public BaseSerializable {
public:
    using Entry = std::pair<std::uint32_t, std::uint32_t>;

    static Binder<TimeLine>& StaticBinder();
    IPropertyBinder* GetBinder() { return &StaticBinder(); }

    // Record: flag, schema, values, u32 count and the pairs (u32 first, u32 second).
    bool Save(IFileIO* io) override;
    // Pairs read are appended to those already held. A count that is not positive as a signed
    // value reads no pairs; a count of more pairs than the stream holds fails before any is read.
    bool Load(IFileIO* io, int version) override;
    bool QueryInterface(const std::type_info& type, void** out) override;
    void Release() override { delete this; }
    std::unique_ptr<TimeLine> Clone() const;

    std::int32_t beginTime = 0;
    std::int32_t timeLength = 0;
    std::vector<Entry> entries;
    std::int32_t keyIndex = 0;
};

} // namespace Mise
