/*
 * Exercises the file factories that attaching the graphics backend installs, through the open
 * functions callers use. One reader serves two sources: with no package set current it opens plain
 * files, and while one is current it opens packaged entries and refuses loose paths. The writer
 * works on plain files. The current package set and the factories are process-wide state, so the
 * tests clear the set and finish by uninstalling the factories. The second test builds its own
 * package, mounts it, makes it current and then attaches the backend.
 */
#include "mise/graphics/Backend.h"
#include "mise/io/IFileIO.h"
#include "platform/files/FileWriter.h"
#include "platform/files/PackageFileReader.h"
#include "platform/files/PackageSet.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tools/lib/PackageWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>

namespace {

using TestSupport::ReadBytes;
using TestSupport::TempDir;
using TestSupport::WriteBytes;

TEST(PackageFileIO, AttachmentInstallsPackageReaderAndPlainWriter) {
    // A set left current would make the reader refuse the loose files this test opens, so the
    // state is cleared first.
    VL4::PackageSet::ClearCurrent();
    // Without a device no graphics instance is made, but the factories are installed.
    EXPECT_TRUE(Mise::AttachBackend(nullptr, nullptr));
    EXPECT_EQ(*Mise::GetGraphicsInstancePtr(), nullptr);
    ASSERT_TRUE(Mise::GetFileReaderFactory());
    ASSERT_TRUE(Mise::GetFileWriterFactory());

    TempDir dir;
    // The first four bytes are a little-endian length of 5, which ReadString takes before the
    // text. The size of 9 expected below is 4 + 5.
    ASSERT_TRUE(WriteBytes(dir.File("doc.bin"), {5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'}));
    std::unique_ptr<Mise::IFileIO> in(Mise::OpenFileReader(dir.File("doc.bin").c_str()));
    ASSERT_TRUE(in) << "with no package set mounted a plain file is read";
    void* native = nullptr;
    // The reader for packages serves plain files too, so the native type is the same whichever
    // source is used.
    EXPECT_TRUE(in->QueryInterface(typeid(VL4::PackageFileReader), &native));
    EXPECT_FALSE(in->QueryInterface(typeid(VL4::FileReader), &native));
    EXPECT_EQ(in->GetSize(), 9);
    std::string text;
    EXPECT_TRUE(in->ReadString(text));
    EXPECT_EQ(text, "hello");
    EXPECT_FALSE(in->Write("x", 1));
    EXPECT_EQ(Mise::OpenFileReader(dir.File("missing").c_str()), nullptr);

    // Fifty old bytes make truncation visible: a writer that only overwrote would leave 48 of them
    // behind "ab".
    ASSERT_TRUE(WriteBytes(dir.File("out.bin"), std::vector<std::uint8_t>(50, 1)));
    {
        // The block destroys the writer before the file is read back, so the check sees the
        // finished file.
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

// Documents, scripts and images reach the library as packaged entries: the installed reader
// deciphers them and finds them by any spelling of their path.
TEST(PackageFileIO, InstalledReaderReadsPackagedEntries) {
    TempDir dir;
    // Long enough to cross the reader's buffer, with a stored string at its start.
    std::vector<std::uint8_t> document = {8, 0, 0, 0, 'm', 'e', 'n', 'u', '.', 'n', 'u', 't'};
    std::vector<std::uint8_t> tail(70000);
    // The byte counter wraps after 255, so 70000 bytes are 273 full runs and 112 more, and the
    // last value is 111.
    std::iota(tail.begin(), tail.end(), std::uint8_t(0));
    document.insert(document.end(), tail.begin(), tail.end());
    Tools::PackageWriter writer;
    std::string error;
    ASSERT_TRUE(writer.AddFile("data/ui/Title.mse", document, &error)) << error;
    ASSERT_TRUE(writer.AddFile("data/ui/empty.bin", {}, &error)) << error;
    ASSERT_TRUE(writer.Write(dir.File("test.pak"), TestSupport::TestPackageKey(), &error)) << error;
    ASSERT_TRUE(WriteBytes(dir.File("loose.bin"), {3, 0, 0, 0, 'a', 'b', 'c'}));

    VL4::PackageSet set;
    ASSERT_TRUE(set.Mount(dir.File("test.pak"), TestSupport::TestPackageKey().GetPublicKey()));
    set.SetCurrent();
    EXPECT_TRUE(Mise::AttachBackend(nullptr, nullptr));

    // The spellings differ in letter case, in the slash used and in a doubled separator, and must
    // all lead to one entry.
    for (const char* spelling :
         {"data/ui/Title.mse", "DATA\\UI\\title.MSE", "data//ui/title.mse"}) {
        SCOPED_TRACE(spelling);
        std::unique_ptr<Mise::IFileIO> in(Mise::OpenFileReader(spelling));
        ASSERT_TRUE(in);
        EXPECT_EQ(in->GetSize(), std::int64_t(document.size()));
        std::string name;
        ASSERT_TRUE(in->ReadString(name));
        EXPECT_EQ(name, "menu.nut");
        std::vector<std::uint8_t> rest(tail.size());
        ASSERT_TRUE(in->Read(rest.data(), std::uint32_t(rest.size())));
        EXPECT_EQ(rest, tail) << "entry bytes come deciphered";
        EXPECT_FALSE(in->Read(rest.data(), 1)) << "nothing after the entry";
        // Offset 4 from the start skips the length prefix, so the next byte is the 'm' of
        // "menu.nut". It also shows that a failed read at the end does not spoil the reader.
        EXPECT_NE(in->Seek(4, 0), 0) << "callers read non-zero as success";
        std::uint8_t m = 0;
        ASSERT_TRUE(in->Read(&m, 1));
        EXPECT_EQ(m, 'm');
    }

    // An empty entry still gives a reader, which keeps it apart from a missing one, where the
    // result is null.
    std::unique_ptr<Mise::IFileIO> empty(Mise::OpenFileReader("data/ui/empty.bin"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->GetSize(), 0);

    EXPECT_EQ(Mise::OpenFileReader("data/ui/missing.mse"), nullptr);
    EXPECT_EQ(Mise::OpenFileReader(dir.File("loose.bin").c_str()), nullptr)
        << "while a package set is current only packaged paths are read";

    // The same path that was refused above now opens without attaching again, so the reader looks
    // at the current set on each open. Clearing also comes before the local set is destroyed, so
    // that it does not stay current afterwards.
    VL4::PackageSet::ClearCurrent();
    std::unique_ptr<Mise::IFileIO> loose(Mise::OpenFileReader(dir.File("loose.bin").c_str()));
    ASSERT_TRUE(loose) << "without one, plain files";
    std::string text;
    EXPECT_TRUE(loose->ReadString(text));
    EXPECT_EQ(text, "abc");
    Mise::SetFileIOFactory(nullptr, nullptr);
}

} // namespace
