/*
 * Saves, loads and copies a time line as one binder record followed by a counted list of pairs.
 * The binder carries the three integers; the pairs are not bound, so Save and Load handle them by
 * hand and must agree on the order: record, count, pairs.
 */
#include "mise/model/TimeLine.h"

#include "mise/binder/RecordIO.h"
#include "mise/model/ClassNames.h"

#include <new>

namespace Mise {

Binder<TimeLine>& TimeLine::StaticBinder() {
    static Binder<TimeLine> binder(std::string(Names::TimeLine.name), Names::TimeLine.Alias(),
                                   [](TMemBinder<TimeLine>& t) {
                                       t.AddValue("beginTime", &TimeLine::beginTime);
                                       t.AddValue("timeLength", &TimeLine::timeLength);
                                       t.AddValue("keyIndex", &TimeLine::keyIndex);
                                   });
    return binder;
}

bool TimeLine::Save(IFileIO* io) {
    // A value that is not written leaves the record short: the save has failed.
    bool written = false;
    if (!io || !StaticBinder().SaveRecord(this, io, &written) || !written) return false;
    // Load reads the count as signed, so a larger list would come back with no pairs; it is
    // refused here.
    if (entries.size() > INT32_MAX || !WriteU32(io, std::uint32_t(entries.size()))) return false;
    for (const Entry& e : entries)
        if (!WriteU32(io, e.first) || !WriteU32(io, e.second)) return false;
    return true;
}

bool TimeLine::Load(IFileIO* io, int version) {
    if (!io || version != RecordVersion) return false;
    if (!StaticBinder().LoadRecord(this, io)) return false;
    std::uint32_t count = 0;
    if (!ReadU32(io, count)) return false;
    if (std::int32_t(count) <= 0) return true;
    constexpr std::uint32_t PairBytes = 8;
    // The product is taken in 64 bits: a count of 0x20000000 needs 2^32 bytes, which would wrap to
    // 0 in 32. When the stream cannot tell what is left, the reads below find its end.
    if (auto left = RemainingBytes(io); left && std::uint64_t(count) * PairBytes > *left) {
        SkipToEnd(io);
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        Entry e;
        if (!ReadU32(io, e.first) || !ReadU32(io, e.second)) return false;
        entries.push_back(e);
    }
    return true;
}

bool TimeLine::QueryInterface(const std::type_info& type, void** out) {
    return QueryOwnThenBase<TimeLine, BaseSerializable>(this, type, out);
}

std::unique_ptr<TimeLine> TimeLine::Clone() const {
    std::unique_ptr<TimeLine> copy(new (std::nothrow) TimeLine());
    if (!copy) return nullptr;
    // Copied member by member, so one added to the class needs a line here too.
    copy->beginTime = beginTime;
    copy->timeLength = timeLength;
    copy->keyIndex = keyIndex;
    copy->entries = entries;
    return copy;
}

} // namespace Mise
