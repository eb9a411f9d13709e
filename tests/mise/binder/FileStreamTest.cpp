// Records read through the library's disk and package streams: the bounds come from the
// object behind the stream, so reading values never seeks (a seek makes the package reader
// drop its buffer), and a cut file still gives no half-read values.
#include "mise/binder/RecordIO.h"
#include "mise/io/CFileIO_Reader.h"
#include "mise/io/FileIO_DefaultReader.h"
#include "platform/files/PackageSet.h"
#include "tests/mise/binder/BinderFixtures.h"
#include "tests/support/MemoryFileIO.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace BinderTest;

// Passes everything to the stream it wraps and counts the seeks asked of it.
class SeekCounting : public Mise::IFileIO {
public:
    explicit SeekCounting(std::unique_ptr<Mise::IFileIO> inner) : m_inner(std::move(inner)) {}
    bool Open(const char* path) override { return m_inner->Open(path); }
    bool Read(void* buffer, std::uint32_t n) override { return m_inner->Read(buffer, n); }
    bool Write(const void* buffer, std::uint32_t n) override { return m_inner->Write(buffer, n); }
    int Seek(int offset, int origin) override {
        ++seeks;
        // A negative distance, or a place named from the start: a way back.
        if (offset < 0 || origin == 0) ++backs;
        return m_inner->Seek(offset, origin);
    }
    void Close() override { m_inner->Close(); }
    bool QueryInterface(const std::type_info& type, void** out) override {
        return m_inner->QueryInterface(type, out);
    }
    std::int64_t GetSize() override { return m_inner->GetSize(); }
    int seeks = 0;
    int backs = 0;

private:
    std::unique_ptr<Mise::IFileIO> m_inner;
};

struct StreamKind {
    const char* name;
    std::function<std::unique_ptr<Mise::IFileIO>()> make;
};

std::vector<StreamKind> Kinds() {
    return {{"disk", [] { return std::make_unique<Mise::FileIO_DefaultReader>(); }},
            {"package", [] { return std::make_unique<Mise::CFileIO_Reader>(); }}};
}

TEST(FileStream, RecordsReadThroughTheLibraryStreamsWithoutSeeking) {
    VL4::PackageSet::ClearCurrent();
    Sample out;
    out.s1 = "on disk";
    out.l1 = -5;
    out.f1 = 2.5f;
    TestSupport::MemoryFileIO bytes;
    ASSERT_TRUE(out.Save(&bytes));
    Mise::WriteU32(&bytes, EndMark);
    TestSupport::TempDir dir;
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("record.bin"), bytes.Bytes()));

    for (const StreamKind& kind : Kinds()) {
        SeekCounting io(kind.make());
        ASSERT_TRUE(io.Open(dir.File("record.bin").c_str())) << kind.name;
        Sample in;
        ASSERT_TRUE(in.Load(&io, 1)) << kind.name;
        EXPECT_EQ(in.s1, "on disk") << kind.name;
        EXPECT_EQ(in.l1, -5) << kind.name;
        EXPECT_EQ(in.f1, 2.5f) << kind.name;
        std::uint32_t mark = 0;
        EXPECT_TRUE(Mise::ReadU32(&io, mark));
        EXPECT_EQ(mark, EndMark) << kind.name;
        EXPECT_EQ(io.seeks, 0) << kind.name;
    }
}

// Records of one class written by two versions of it, one after another: each is read with its
// own schema, and nothing is read twice (the stream never takes a step back).
TEST(FileStream, RecordsOfChangingSchemasReadOnceEach) {
    VL4::PackageSet::ClearCurrent();
    WriterV1 older;
    older.s1 = "older";
    older.i2 = 1; // "visible", stored as an int: the reader steps over it
    ReaderV2 newer;
    newer.s1 = "newer";
    newer.i1 = 42;
    newer.b1 = false;
    TestSupport::MemoryFileIO bytes;
    const bool order[] = {false, true, true, false, false, true};
    for (bool isNewer : order) {
        ASSERT_TRUE(isNewer ? newer.Save(&bytes) : older.Save(&bytes));
        Mise::WriteU32(&bytes, EndMark);
    }
    TestSupport::TempDir dir;
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("records.bin"), bytes.Bytes()));

    for (const StreamKind& kind : Kinds()) {
        SeekCounting io(kind.make());
        ASSERT_TRUE(io.Open(dir.File("records.bin").c_str())) << kind.name;
        for (std::size_t i = 0; i < std::size(order); ++i) {
            SCOPED_TRACE(std::string(kind.name) + " record " + std::to_string(i));
            ReaderV2 in;
            ASSERT_TRUE(in.Load(&io, 1));
            EXPECT_EQ(in.s1, order[i] ? "newer" : "older");
            EXPECT_EQ(in.i1, order[i] ? 42 : ReaderV2().i1);
            EXPECT_EQ(in.b1, order[i] ? false : ReaderV2().b1);
            std::uint32_t mark = 0;
            ASSERT_TRUE(Mise::ReadU32(&io, mark));
            ASSERT_EQ(mark, EndMark);
        }
        EXPECT_EQ(io.backs, 0) << kind.name;
    }
}

TEST(FileStream, ACutFileGivesNoHalfReadValues) {
    VL4::PackageSet::ClearCurrent();
    Sample out;
    out.u1 = 0xA1B2C3D4u; // "ulong" is the last value in name order
    out.s1 = "text";
    TestSupport::MemoryFileIO bytes;
    ASSERT_TRUE(out.Save(&bytes));
    const std::vector<std::uint8_t>& full = bytes.Bytes();
    TestSupport::TempDir dir;
    for (std::size_t cut : {full.size() - 1, full.size() - 3, full.size() - 6}) {
        ASSERT_TRUE(TestSupport::WriteBytes(
            dir.File("cut.bin"), std::vector<std::uint8_t>(full.begin(), full.begin() + cut)));
        for (const StreamKind& kind : Kinds()) {
            std::unique_ptr<Mise::IFileIO> io = kind.make();
            ASSERT_TRUE(io->Open(dir.File("cut.bin").c_str()));
            Sample in;
            EXPECT_FALSE(in.Load(io.get(), 1)) << kind.name << " " << cut;
            EXPECT_EQ(in.u1, Sample().u1) << kind.name << " " << cut;
            EXPECT_EQ(in.s1, cut == full.size() - 6 ? "s1" : "text") << kind.name << " " << cut;
        }
    }
}

} // namespace
