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
        return m_inner->Seek(offset, origin);
    }
    void Close() override { m_inner->Close(); }
    bool QueryInterface(const std::type_info& type, void** out) override {
        return m_inner->QueryInterface(type, out);
    }
    std::int64_t GetSize() override { return m_inner->GetSize(); }
    int seeks = 0;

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
