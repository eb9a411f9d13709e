// Reading and writing object records of a layer-sized class (18 properties), in records a
// second: from memory, and through the package reader the documents are loaded with; beside
// them, the anchor: a hand-written reader of the same layout.
#include "mise/binder/BaseSerializable.h"
#include "mise/binder/Binder.h"
#include "mise/io/CFileIO_Reader.h"
#include "platform/files/PackageSet.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

namespace {

// One byte vector and one position serve reads, writes and seeks alike, so a caller that has
// written must set the position back before it can read.
class MemoryStream : public Mise::IFileIO {
public:
    bool Open(const char*) override { return true; }
    // Fails only when nothing is asked for or nothing is left. A read that runs over the end still
    // succeeds with what there is: with 10 bytes held and the position at 8, a read of 4 copies 2,
    // moves to 10 and leaves the other 2 bytes of the buffer as they were.
    bool Read(void* buffer, std::uint32_t n) override {
        if (n == 0 || at >= bytes.size()) return false;
        std::size_t got = std::min<std::size_t>(n, bytes.size() - at);
        std::memcpy(buffer, bytes.data() + at, got);
        at += got;
        return true;
    }
    // Appends at the end wherever the position stands, and so never overwrites after a Seek; the
    // position then moves to the new end.
    bool Write(const void* buffer, std::uint32_t n) override {
        auto* p = static_cast<const std::uint8_t*>(buffer);
        bytes.insert(bytes.end(), p, p + n);
        at = bytes.size();
        return true;
    }
    int Seek(int offset, int origin) override {
        std::int64_t base = origin == 0 ? 0 : origin == 1 ? std::int64_t(at) : bytes.size();
        // A target before the start is clamped to 0, but one past the end is kept: the next Read
        // then fails, and the next Write brings the position back to the end.
        at = std::size_t(std::max<std::int64_t>(0, base + offset));
        return int(at);
    }
    void Close() override {}
    bool QueryInterface(const std::type_info&, void**) override { return false; }
    std::int64_t GetSize() override { return std::int64_t(bytes.size()); }
    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;
};

// The record under test: 4 bools, 4 integers, 1 string and 9 floats. The defaults are also what a
// field keeps when a reader does not fill it.
struct LayerLike : Mise::BaseSerializable {
    bool expand = true, visible = true, debugOnly = false, useKeyTimeline = true;
    std::int32_t resourceID = -1, layerID = -1, parentID = -1, sampling_filter = 1;
    std::string stName = "Layer_";
    float dst_x = 0, dst_y = 0, dst_z = 0, ox = 0, oy = 0, oz = 0, prev_x = 0, prev_y = 0,
          prev_z = 0;

    // The binder is built once, on the first call, and shared by every instance, so registration
    // costs nothing per record. ReadByHand finds fields by the names given here: a property added
    // or renamed here needs its counterpart there.
    static Mise::Binder<LayerLike>& StaticBinder() {
        static Mise::Binder<LayerLike> binder(
            "BenchLayer", nullptr, [](Mise::TMemBinder<LayerLike>& t) {
                t.AddValue("resourceID", &LayerLike::resourceID);
                t.AddValue("layerID", &LayerLike::layerID);
                t.AddValue("stName", &LayerLike::stName);
                t.AddValue("visible", &LayerLike::visible);
                t.AddValue("parentID", &LayerLike::parentID);
                t.AddValue("debugOnly", &LayerLike::debugOnly);
                t.AddValue("dst_x", &LayerLike::dst_x);
                t.AddValue("dst_y", &LayerLike::dst_y);
                t.AddValue("dst_z", &LayerLike::dst_z);
                t.AddValue("prev_x", &LayerLike::prev_x);
                t.AddValue("prev_y", &LayerLike::prev_y);
                t.AddValue("prev_z", &LayerLike::prev_z);
                t.AddValue("ox", &LayerLike::ox);
                t.AddValue("oy", &LayerLike::oy);
                t.AddValue("oz", &LayerLike::oz);
                t.AddValue("expand", &LayerLike::expand);
                t.AddValue("useKeyTimeline", &LayerLike::useKeyTimeline);
                t.AddValue("sampling_filter", &LayerLike::sampling_filter);
            });
        return binder;
    }
    bool Save(Mise::IFileIO* io) override { return StaticBinder().SaveRecord(this, io); }
    // The integer argument is ignored, so the 1 passed by the benchmarks has no effect on what is
    // read.
    bool Load(Mise::IFileIO* io, int) override { return StaticBinder().LoadRecord(this, io); }
    // Valid only for an instance made with new. The benchmarks keep theirs on the stack and must
    // not call it.
    void Release() override { delete this; }
};

constexpr int kRecords = 1000;

// Builds the input of all three read benchmarks, so they work on the same bytes. The records
// differ only in layerID, which runs from 0 to 999.
MemoryStream Records() {
    MemoryStream io;
    LayerLike layer;
    layer.stName = "menu_item";
    for (int i = 0; i < kRecords; ++i) {
        layer.layerID = i;
        layer.Save(&io);
    }
    // The writes left the position at the end, where the first Read would fail.
    io.at = 0;
    return io;
}

void ReadFromMemory(benchmark::State& state) {
    MemoryStream io = Records();
    for (auto _ : state) {
        // Each pass uses up the whole stream; without the rewind, every pass after the first would
        // time failing reads.
        io.at = 0;
        for (int i = 0; i < kRecords; ++i) {
            // A fresh layer per record puts its construction into the timing. The other two read
            // benchmarks do the same, which keeps the figures comparable.
            LayerLike layer;
            layer.Load(&io, 1);
            benchmark::DoNotOptimize(layer.layerID);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(ReadFromMemory);

// The anchor: a reader written by hand for this one record layout, from the same bytes in
// memory: it walks the schema and stores each value by its name, every read bounds-checked.
struct HandReader {
    const std::uint8_t* p;
    const std::uint8_t* end;
    // All or nothing, unlike MemoryStream::Read: when fewer than n bytes remain, neither the
    // output nor the position changes.
    bool Take(void* out, std::size_t n) {
        if (std::size_t(end - p) < n) return false;
        std::memcpy(out, p, n);
        p += n;
        return true;
    }
    // Gives 0 when fewer than 4 bytes remain, which the caller cannot tell from a stored 0. The
    // bytes are taken in the machine's own order.
    std::uint32_t U32() {
        std::uint32_t v = 0;
        Take(&v, 4);
        return v;
    }
};

// Reads one record and leaves the reader at the next. The layout is a flag byte, a count, that
// many schema entries (name length, name, one more word), then the values in schema order. With
// the 18 properties above and the name "menu_item", the values take 69 bytes: 16 of integers, 36
// of floats, 4 of bools and 4 + 9 for the string.
bool ReadByHand(HandReader& r, LayerLike& layer) {
    std::uint8_t flag = 0;
    if (!r.Take(&flag, 1)) return false;
    std::uint32_t count = r.U32();
    std::string_view names[32];
    // Keeps the schema loop within the fixed array of names.
    if (count > 32) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t n = r.U32();
        if (std::size_t(r.end - r.p) < n) return false;
        // The names are views into the stream's own bytes, which spares an allocation per name but
        // needs those bytes to stay in place until the record is read.
        names[i] = std::string_view(reinterpret_cast<const char*>(r.p), n);
        r.p += n;
        // The second word of the entry is stepped over; the width of each value is decided by its
        // name below.
        r.U32();
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string_view n = names[i];
        if (n == "stName") {
            std::uint32_t len = r.U32();
            if (std::size_t(r.end - r.p) < len) return false;
            layer.stName.assign(reinterpret_cast<const char*>(r.p), len);
            r.p += len;
        } else if (n == "debugOnly" || n == "expand" || n == "useKeyTimeline" || n == "visible") {
            std::uint8_t b = 0;
            r.Take(&b, 1);
            bool& field = n == "debugOnly" ? layer.debugOnly
                          : n == "expand"  ? layer.expand
                          : n == "visible" ? layer.visible
                                           : layer.useKeyTimeline;
            // Goes through a byte because a bool may not hold an arbitrary bit pattern; any value
            // but 0 counts as true.
            field = b != 0;
        } else {
            // Integers and floats are both 4 bytes wide, so one untyped pointer serves them all.
            // The last branch takes any name not listed, so a new property without its own branch
            // would land in prev_z.
            void* field = n == "resourceID"        ? static_cast<void*>(&layer.resourceID)
                          : n == "layerID"         ? static_cast<void*>(&layer.layerID)
                          : n == "parentID"        ? static_cast<void*>(&layer.parentID)
                          : n == "sampling_filter" ? static_cast<void*>(&layer.sampling_filter)
                          : n == "dst_x"           ? static_cast<void*>(&layer.dst_x)
                          : n == "dst_y"           ? static_cast<void*>(&layer.dst_y)
                          : n == "dst_z"           ? static_cast<void*>(&layer.dst_z)
                          : n == "ox"              ? static_cast<void*>(&layer.ox)
                          : n == "oy"              ? static_cast<void*>(&layer.oy)
                          : n == "oz"              ? static_cast<void*>(&layer.oz)
                          : n == "prev_x"          ? static_cast<void*>(&layer.prev_x)
                          : n == "prev_y"          ? static_cast<void*>(&layer.prev_y)
                                                   : static_cast<void*>(&layer.prev_z);
            r.Take(field, 4);
        }
    }
    return true;
}

void ReadByHandFromMemory(benchmark::State& state) {
    MemoryStream io = Records();
    for (auto _ : state) {
        // Made once per pass and carried through all the records, since each call starts where the
        // one before it stopped.
        HandReader r{io.bytes.data(), io.bytes.data() + io.bytes.size()};
        for (int i = 0; i < kRecords; ++i) {
            LayerLike layer;
            ReadByHand(r, layer);
            benchmark::DoNotOptimize(layer.layerID);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(ReadByHandFromMemory);

void ReadThroughPackageReader(benchmark::State& state) {
    // The records are written to a plain file in the temporary folder, not to a package, so no
    // package set is left current.
    VL4::PackageSet::ClearCurrent();
    MemoryStream records = Records();
    std::filesystem::path path = std::filesystem::temp_directory_path() / "bench_binder.bin";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(records.bytes.data(), 1, records.bytes.size(), f);
        std::fclose(f);
    }
    for (auto _ : state) {
        // Opening and closing the file is part of the timed pass, spread over 1,000 records.
        Mise::CFileIO_Reader io;
        if (!io.Open(path.c_str())) {
            state.SkipWithError("cannot open the records");
            // SkipWithError does not end the loop by itself.
            break;
        }
        for (int i = 0; i < kRecords; ++i) {
            LayerLike layer;
            layer.Load(&io, 1);
            benchmark::DoNotOptimize(layer.layerID);
        }
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(ReadThroughPackageReader);

void Write(benchmark::State& state) {
    LayerLike layer;
    for (auto _ : state) {
        // A new stream per pass, so the timing includes getting and freeing its memory, and the
        // output does not pile up from pass to pass.
        MemoryStream io;
        io.bytes.reserve(150 * kRecords);
        for (int i = 0; i < kRecords; ++i)
            layer.Save(&io);
        benchmark::DoNotOptimize(io.bytes.data());
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(Write);

} // namespace
