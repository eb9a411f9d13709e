#include "mise/graphics/CMiseDX_VLCommon.h"
#include "mise/io/IFileIO.h"
#include "platform/files/FileWriter.h"
#include "platform/files/PackageFileReader.h"
#include "platform/files/PackageSet.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using TestSupport::ReadBytes;
using TestSupport::TempDir;
using TestSupport::WriteBytes;

TEST(PackageFileIO, AttachmentInstallsPackageReaderAndPlainWriter) {
    VL4::PackageSet::ClearCurrent();
    // Without a device no graphics instance is made, but the factories are installed.
    EXPECT_TRUE(Mise::AttachBackend(nullptr, nullptr));
    EXPECT_EQ(*Mise::GetGraphicsInstancePtr(), nullptr);
    ASSERT_TRUE(Mise::GetFileReaderFactory());
    ASSERT_TRUE(Mise::GetFileWriterFactory());

    TempDir dir;
    ASSERT_TRUE(WriteBytes(dir.File("doc.bin"), {5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'}));
    std::unique_ptr<Mise::IFileIO> in(Mise::OpenFileReader(dir.File("doc.bin").c_str()));
    ASSERT_TRUE(in) << "with no package set mounted a plain file is read";
    void* native = nullptr;
    EXPECT_TRUE(in->QueryInterface(typeid(VL4::PackageFileReader), &native));
    EXPECT_FALSE(in->QueryInterface(typeid(VL4::FileReader), &native));
    EXPECT_EQ(in->GetSize(), 9);
    std::string text;
    EXPECT_TRUE(in->ReadString(text));
    EXPECT_EQ(text, "hello");
    EXPECT_FALSE(in->Write("x", 1));
    EXPECT_EQ(Mise::OpenFileReader(dir.File("missing").c_str()), nullptr);

    ASSERT_TRUE(WriteBytes(dir.File("out.bin"), std::vector<std::uint8_t>(50, 1)));
    {
        std::unique_ptr<Mise::IFileIO> out(Mise::OpenFileWriter(dir.File("out.bin").c_str()));
        ASSERT_TRUE(out);
        EXPECT_TRUE(out->QueryInterface(typeid(VL4::FileWriter), &native));
        EXPECT_TRUE(out->Write("ab", 2));
        EXPECT_EQ(out->GetSize(), 0);
    }
    EXPECT_EQ(ReadBytes(dir.File("out.bin")), (std::vector<std::uint8_t>{'a', 'b'}))
        << "the writer truncates";
    Mise::SetFileIOFactory(nullptr, nullptr);
}

} // namespace
