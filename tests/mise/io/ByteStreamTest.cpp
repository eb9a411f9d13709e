/*
 * Byte streams are opened on real files in a temporary folder and checked for what each call
 * returns at its limits: short reads, seeks before the start, closed streams and missing files.
 * Further tests replace the functions that open streams, and feed ReadString stored lengths that
 * do not match the data. Streams keep a position and factories are global, so the order of calls
 * within a test matters. A file is compared only after its writer has been destroyed.
 */
#include "mise/io/FileIO_DefaultReader.h"
#include "mise/io/FileIO_DefaultWriter.h"
#include "mise/io/IFileIO.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using TestSupport::ReadBytes;
using TestSupport::TempDir;
using TestSupport::WriteBytes;

// n is stored as given and never checked against body, so a case can lie about its length: 9 with
// "abc" makes a 7-byte file that promises nine characters.
std::vector<std::uint8_t> LengthPrefixed(std::uint32_t n, const std::string& body) {
    std::vector<std::uint8_t> bytes(4);
    std::memcpy(bytes.data(), &n, 4);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// Installs factories for one test and takes them out again.
struct FactoryGuard {
    // Also runs when an ASSERT leaves the test early. Otherwise later tests would call lambdas
    // that refer to a vector which no longer exists.
    ~FactoryGuard() { Mise::SetFileIOFactory(nullptr, nullptr); }
};

// A stream that claims success for every read and does not know its size, as a badly
// behaved plug-in stream might: a huge stored length must not turn into a huge allocation.
class EndlessStream : public Mise::IFileIO {
public:
    explicit EndlessStream(std::uint32_t length) : m_length(length) {}
    bool Open(const char*) override { return true; }
    bool Read(void* buffer, std::uint32_t n) override {
        // The first call hands out the four length bytes whatever n is, so a caller has to begin
        // with a four-byte read.
        if (!m_lengthRead) {
            std::memcpy(buffer, &m_length, 4);
            m_lengthRead = true;
            return true;
        }
        // The request is counted before the check, so exactly 1 MiB in total still succeeds. A
        // single request beyond that fails before memset touches the buffer.
        m_delivered += n;
        // Runs dry after a megabyte, like a file whose stored length lies.
        if (m_delivered > (1u << 20)) return false;
        std::memset(buffer, 'x', n);
        return true;
    }
    bool Write(const void*, std::uint32_t) override { return false; }
    int Seek(int, int) override { return -1; }
    void Close() override {}
    bool QueryInterface(const std::type_info&, void**) override { return false; }
    // With no known size, the stored length cannot be compared with what is left in the stream.
    std::int64_t GetSize() override { return -1; }

private:
    std::uint32_t m_length;
    bool m_lengthRead = false;
    // 64 bits wide, so requests close to 2^32 bytes cannot wrap the total back below the limit.
    std::uint64_t m_delivered = 0;
};

TEST(ByteStream, DefaultReaderReadsSeeksAndSizes) {
    TempDir dir;
    ASSERT_TRUE(WriteBytes(dir.File("a.bin"), {1, 2, 3, 4, 5, 6}));
    std::unique_ptr<Mise::IFileIO> in(Mise::OpenFileReader(dir.File("a.bin").c_str()));
    ASSERT_TRUE(in);
    EXPECT_EQ(in->GetSize(), 6);
    std::uint8_t buf[8] = {};
    EXPECT_FALSE(in->Read(buf, 0)) << "a request for 0 bytes reports failure";
    EXPECT_EQ(in->Seek(2, 0), 2);
    EXPECT_EQ(in->Seek(0, 0), 0) << "position 0 reads as failure to callers testing non-zero";
    // Leaves two of the six bytes ahead, so the request for 8 delivers 5 and 6 and the next read
    // finds nothing.
    EXPECT_EQ(in->Seek(4, 0), 4);
    EXPECT_TRUE(in->Read(buf, 8)) << "a short read is success";
    EXPECT_EQ(buf[0], 5);
    EXPECT_EQ(buf[1], 6);
    EXPECT_FALSE(in->Read(buf, 1)) << "nothing left";
    EXPECT_FALSE(in->Write(buf, 1));

    // The type asked for decides the answer: this disk reader hands out a file_handle but refuses
    // a shared_handle or an unrelated type.
    void* native = nullptr;
    EXPECT_TRUE(in->QueryInterface(typeid(Mise::file_handle), &native));
    EXPECT_NE(native, nullptr);
    EXPECT_FALSE(in->QueryInterface(typeid(Mise::shared_handle), &native));
    EXPECT_FALSE(in->QueryInterface(typeid(int), &native));

    in->Close();
    EXPECT_FALSE(in->Read(buf, 1)) << "a closed stream reads nothing";
    EXPECT_EQ(in->GetSize(), -1);
    // On an open stream, moving by 0 from the current position would return that position, so -1
    // here comes from the stream being closed.
    EXPECT_EQ(in->Seek(0, 1), -1);
}

// From the current position and from the end a distance may be negative; one that would land
// before the start fails and leaves the position where it was. From the start it is a position.
TEST(ByteStream, DiskStreamsSeekBothWaysFromTheCurrentPositionAndTheEnd) {
    TempDir dir;
    ASSERT_TRUE(WriteBytes(dir.File("a.bin"), {1, 2, 3, 4, 5, 6}));
    // Origin 0 is the start, 1 the current position and 2 the end. Each step begins where the
    // previous one ended. After position 4, moving by -5 fails, and the following +1 gives 5,
    // which proves the position was kept.
    struct Step {
        int offset;
        int origin;
        int result;
    } steps[] = {
        {5, 0, 5},  {-2, 1, 3}, {-1, 2, 5}, {-6, 2, 0},   {4, 1, 4},
        {-5, 1, -1}, {1, 1, 5},  {-7, 2, -1}, {-5, 1, 0}, {2, 1, 2},
    };
    std::unique_ptr<Mise::IFileIO> in(Mise::OpenFileReader(dir.File("a.bin").c_str()));
    ASSERT_TRUE(in);
    for (const Step& s : steps)
        EXPECT_EQ(in->Seek(s.offset, s.origin), s.result) << s.offset << " from " << s.origin;
    std::uint8_t byte = 0;
    // The last step ended at position 2, so the next byte is the third one.
    EXPECT_TRUE(in->Read(&byte, 1));
    EXPECT_EQ(byte, 3);

    std::unique_ptr<Mise::IFileIO> out(Mise::OpenFileWriter(dir.File("b.bin").c_str()));
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->Write("abcdef", 6));
    // Six bytes are written, so -4 leads to 2. The -3 after it would land at -1 and fails, so X
    // replaces the 'c' at position 2. One before the end is 5, where Y replaces the 'f'.
    EXPECT_EQ(out->Seek(-4, 1), 2);
    EXPECT_EQ(out->Seek(-3, 1), -1);
    EXPECT_TRUE(out->Write("X", 1));
    EXPECT_EQ(out->Seek(-1, 2), 5);
    EXPECT_TRUE(out->Write("Y", 1));
    // Destroys the writer first, so that what it wrote is in the file before the comparison.
    out.reset();
    EXPECT_EQ(ReadBytes(dir.File("b.bin")), (std::vector<std::uint8_t>{'a', 'b', 'X', 'd', 'e', 'Y'}));
}

TEST(ByteStream, MissingFilesGiveNullAndWritersTruncate) {
    TempDir dir;
    EXPECT_EQ(Mise::OpenFileReader(dir.File("missing").c_str()), nullptr);
    EXPECT_EQ(Mise::OpenFileReader(nullptr), nullptr);
    // The parent folders do not exist, and opening a writer does not create them.
    EXPECT_EQ(Mise::OpenFileWriter(dir.File("no/such/dir").c_str()), nullptr);

    // A hundred old bytes against three new ones: without truncation, 97 sevens would follow
    // "abc".
    ASSERT_TRUE(WriteBytes(dir.File("b.bin"), std::vector<std::uint8_t>(100, 7)));
    {
        std::unique_ptr<Mise::IFileIO> out(Mise::OpenFileWriter(dir.File("b.bin").c_str()));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->GetSize(), 0) << "an existing file is truncated";
        EXPECT_TRUE(out->Write("abc", 3));
        std::uint8_t b;
        EXPECT_FALSE(out->Read(&b, 1));
    }
    EXPECT_EQ(ReadBytes(dir.File("b.bin")), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
}

TEST(ByteStream, InstalledFactoriesAreFinal) {
    FactoryGuard guard;
    TempDir dir;
    ASSERT_TRUE(WriteBytes(dir.File("c.bin"), {1}));
    std::vector<std::string> asked;
    // Both factories note the path they receive. The reading one then refuses, and the writing one
    // returns a new stream that the caller owns.
    Mise::SetFileIOFactory(
        [&](const char* path) -> Mise::IFileIO* {
            asked.push_back(path);
            return nullptr;
        },
        [&](const char* path) -> Mise::IFileIO* {
            asked.push_back(std::string("w:") + path);
            return new Mise::FileIO_DefaultWriter;
        });
    EXPECT_EQ(Mise::OpenFileReader(dir.File("c.bin").c_str()), nullptr)
        << "no fall-back to the disk when the factory answers null";
    std::unique_ptr<Mise::IFileIO> w(Mise::OpenFileWriter("x"));
    EXPECT_TRUE(w);
    // Each factory was asked once, in order, with the path passed through unchanged.
    EXPECT_EQ(asked, (std::vector<std::string>{dir.File("c.bin"), "w:x"}));

    Mise::SetFileIOFactory(nullptr, nullptr);
    std::unique_ptr<Mise::IFileIO> r(Mise::OpenFileReader(dir.File("c.bin").c_str()));
    EXPECT_TRUE(r) << "an empty factory falls back to the disk";
}

TEST(ByteStream, ReadStringTable) {
    // The embedded zero needs the explicit length 5, or the string would end after "ab". The huge
    // lengths guard against 32-bit sums: 0xFFFFFFFF plus the four prefix bytes wraps to 3, which
    // would seem to fit the 7-byte file.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool ok;
        std::string text;
    } cases[] = {
        {"plain", LengthPrefixed(5, "hello"), true, "hello"},
        {"stops at the first zero", LengthPrefixed(5, std::string("ab\0cd", 5)), true, "ab"},
        {"empty string reads nothing and fails", LengthPrefixed(0, ""), false, ""},
        {"body cut short", LengthPrefixed(9, "abc"), false, ""},
        {"length cut short", {1, 0}, false, ""},
        {"length near 2^32", LengthPrefixed(0xFFFFFFFFu, "abc"), false, ""},
        {"length just past the file", LengthPrefixed(0xFFFFFFF0u, "abcdefgh"), false, ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteBytes(dir.File("s.bin"), c.bytes));
        std::unique_ptr<Mise::IFileIO> in(Mise::OpenFileReader(dir.File("s.bin").c_str()));
        ASSERT_TRUE(in);
        // A failed ReadString must leave the caller's string alone, so it starts with a
        // recognisable value rather than empty.
        std::string out = "untouched";
        EXPECT_EQ(in->ReadString(out), c.ok);
        EXPECT_EQ(out, c.ok ? c.text : "untouched");
    }
}

TEST(ByteStream, ReadStringWithHugeLengthFailsWithoutHugeAllocation) {
    // Claims nearly 4 GiB but delivers at most 1 MiB, so ReadString has to notice the failing read
    // and must not hand over the part it already received.
    EndlessStream stream(0xFFFFFFFFu);
    std::string out = "untouched";
    EXPECT_FALSE(stream.ReadString(out));
    EXPECT_EQ(out, "untouched");
}

} // namespace
