/*
 * Checks the file reader's buffering, positions, hash and ownership, the hooks that carry its file
 * access, and the file writer. Where it matters how often the system is asked, a spy wraps the
 * shared hook table before a file is opened, counts the calls and passes them on. Its destructor
 * puts the default hooks back, so tests that install their own hooks also use it as a guard. Other
 * tests compare results with bytes they wrote to a temporary directory.
 */
#include "platform/files/FileReader.h"
#include "platform/files/FileIOHooks.h"
#include "platform/files/FileWriter.h"
#include "platform/files/PackageFileReader.h"
#include "platform/files/PackageSet.h"
#include "tests/platform/files/PackageTestUtil.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

using PackageTest::Fnv;
using TestSupport::TempDir;

std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed = 1) {
    return PackageTest::Random(n, seed);
}

// Counts how often each hook is used, and restores the defaults afterwards.
class HookSpy {
public:
    // The new hooks hold a pointer to this object, so it must outlive their use. A reader declared
    // after the spy is destroyed first, and its last close is still counted.
    HookSpy() {
        auto& hooks = VL4::FileIOHooks::Current();
        // The previous hook is copied out before it is replaced; calling the table's entry from
        // inside the new hook would call itself without end.
        auto read = hooks.Read;
        hooks.Read = [this, read](VL4::FileHandle h, void* d, std::uint32_t n, std::uint32_t* r) {
            ++reads;
            // Adds up what was asked for, not what arrived, which tells a direct read from a
            // buffer refill.
            requested += n;
            return read(h, d, n, r);
        };
        auto close = hooks.Close;
        hooks.Close = [this, close](VL4::FileHandle h) {
            ++closes;
            close(h);
        };
    }
    // Resets the whole table, including hooks a test replaced itself after the spy was made.
    ~HookSpy() { VL4::FileIOHooks::Current() = VL4::FileIOHooks::Defaults(); }
    int reads = 0;
    int closes = 0;
    std::uint64_t requested = 0;
};

TEST(FileReader, ShortReadDeliversWhatThereIs) {
    TempDir dir;
    TestSupport::WriteBytes(dir.File("four"), {1, 2, 3, 4});
    VL4::FileReader r;
    ASSERT_TRUE(r.Open(dir.File("four")));
    std::uint8_t buf[10] = {};
    // Only 4 of the 10 bytes exist: the result is false, but the 4 are delivered and counted.
    EXPECT_FALSE(r.Read(buf, 10));
    EXPECT_EQ(r.GetLastRead(), 4u);
    EXPECT_EQ(buf[3], 4);
    EXPECT_FALSE(r.Read(buf, 1));
    EXPECT_EQ(r.GetLastRead(), 0u);
    // Nothing was asked for, so nothing is missing, and the read succeeds even at the end of the
    // file.
    EXPECT_TRUE(r.Read(buf, 0));
}

TEST(FileReader, MissingFileAndNullPath) {
    TempDir dir;
    VL4::FileReader r;
    EXPECT_FALSE(r.Open(dir.File("nothing")));
    EXPECT_FALSE(r.IsOpen());
    // The cast gives the null the type const char*, so the call is clear about which kind of path
    // it passes.
    EXPECT_FALSE(r.Open(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(r.Open(dir.Path())); // a folder is not a file
    char c;
    // After failed opens the reader is closed: reads fail with a count of 0, and the hash is 0.
    EXPECT_FALSE(r.Read(&c, 1));
    EXPECT_EQ(r.GetLastRead(), 0u);
    EXPECT_EQ(r.GetHash(), 0u);
}

TEST(FileReader, LargeReadBypassesTheBufferAndSmallReadRefills) {
    TempDir dir;
    auto data = Pattern(200000);
    TestSupport::WriteBytes(dir.File("big"), data);
    HookSpy spy;
    VL4::FileReader r;
    ASSERT_TRUE(r.Open(dir.File("big")));
    std::vector<std::uint8_t> out(100000);
    ASSERT_TRUE(r.Read(out.data(), 100000));
    EXPECT_EQ(spy.reads, 1);
    EXPECT_EQ(spy.requested, 100000u); // straight into the destination
    std::uint8_t one;
    // The first read left the buffer empty, so asking for one byte fetches a whole buffer starting
    // at offset 100000.
    ASSERT_TRUE(r.Read(&one, 1));
    EXPECT_EQ(one, data[100000]);
    EXPECT_EQ(spy.reads, 2);
    EXPECT_EQ(spy.requested, 100000u + VL4::FileReader::BufferSize);
    ASSERT_TRUE(r.Read(&one, 1)); // served from the buffer
    EXPECT_EQ(spy.reads, 2);
    EXPECT_EQ(one, data[100001]);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
}

TEST(FileReader, SeekCurrentCountsFromTheLogicalPosition) {
    TempDir dir;
    auto data = Pattern(100000);
    TestSupport::WriteBytes(dir.File("f"), data);
    VL4::FileReader r;
    ASSERT_TRUE(r.Open(dir.File("f")));
    std::uint8_t buf[10];
    ASSERT_TRUE(r.Read(buf, 10)); // buffers 64 KiB
    EXPECT_EQ(r.Tell(), 10u);
    // The file itself has been read far ahead to fill the buffer, but the caller stands at 10, so
    // 3 back is 7. Counting from the file's own position would land near the buffer's end.
    EXPECT_EQ(r.Seek(-3, 1), 7u);
    EXPECT_EQ(r.Seek(5, 3), 0u); // unknown origin: nothing moves
    // The 0 returned for an unknown origin looks like a seek to the start; only Tell shows that
    // the position stayed.
    EXPECT_EQ(r.Tell(), 7u);
    std::uint8_t b;
    ASSERT_TRUE(r.Read(&b, 1));
    EXPECT_EQ(b, data[7]);
    // Origin 2 counts from the end: 100000 - 1 = 99999, the last byte.
    EXPECT_EQ(r.Seek(-1, 2), 99999u);
    ASSERT_TRUE(r.Read(&b, 1));
    EXPECT_EQ(b, data[99999]);
    EXPECT_EQ(r.GetSize(), 100000u);
}

TEST(FileReader, HashKeepsTheReadPosition) {
    // The hash must not skip the bytes still buffered: the reader goes on where it was.
    TempDir dir;
    // 70000 bytes are more than one 64 KiB buffer, so the hash has to read on from the file and
    // then find its way back.
    auto data = Pattern(70000);
    TestSupport::WriteBytes(dir.File("f"), data);
    VL4::FileReader r;
    ASSERT_TRUE(r.Open(dir.File("f")));
    std::uint8_t buf[100];
    ASSERT_TRUE(r.Read(buf, 100));
    EXPECT_EQ(r.GetHash(), Fnv(data));
    EXPECT_EQ(r.Tell(), 100u);
    ASSERT_TRUE(r.Read(buf, 1));
    EXPECT_EQ(buf[0], data[100]);
}

TEST(FileReader, ReopenClosesTheOldHandleAndMovesTransferOwnership) {
    TempDir dir;
    TestSupport::WriteBytes(dir.File("a"), {1});
    TestSupport::WriteBytes(dir.File("b"), {2});
    HookSpy spy;
    {
        VL4::FileReader r;
        ASSERT_TRUE(r.Open(dir.File("a")));
        ASSERT_TRUE(r.Open(dir.File("b")));
        EXPECT_EQ(spy.closes, 1);
        // The old file is closed even though the new one cannot be opened, which leaves the reader
        // closed rather than still on b.
        EXPECT_FALSE(r.Open(dir.File("missing")));
        EXPECT_EQ(spy.closes, 2);
        ASSERT_TRUE(r.Open(dir.File("a")));

        VL4::FileReader moved(std::move(r));
        // A reader that was moved from owns no handle, so destroying it closes nothing.
        EXPECT_FALSE(r.IsOpen());
        std::uint8_t b = 0;
        ASSERT_TRUE(moved.Read(&b, 1));
        EXPECT_EQ(b, 1);
        VL4::FileReader assigned;
        ASSERT_TRUE(assigned.Open(dir.File("b")));
        assigned = std::move(moved); // closes b, takes a
        EXPECT_EQ(spy.closes, 3);
    }
    // Only the one reader that owned a closed it.
    EXPECT_EQ(spy.closes, 4);
}

TEST(FileReader, ReadsThroughReplacedHooks) {
    // A fake file system: every read goes through the hooks, none to the disk.
    std::string content = "hooked line\nsecond";
    // Declared outside the block because the hooks below refer to it; it has to outlive them.
    std::size_t at = 0;
    {
        HookSpy restore;
        auto& hooks = VL4::FileIOHooks::Current();
        // A handle of -1 means the open failed, which "elsewhere" relies on below. The 42 is never
        // interpreted, as the hooks here ignore the handle.
        hooks.Open = [](const char* path) -> VL4::FileHandle {
            return std::string(path) == "virtual" ? 42 : -1;
        };
        hooks.Close = [](VL4::FileHandle) {};
        // A read past what is left still returns true and reports the smaller count, so the end of
        // the content shows as a count of 0.
        hooks.Read = [&](VL4::FileHandle, void* d, std::uint32_t n, std::uint32_t* r) {
            std::size_t k = std::min<std::size_t>(n, content.size() - at);
            std::memcpy(d, content.data() + at, k);
            at += k;
            *r = static_cast<std::uint32_t>(k);
            return true;
        };
        // Origin 0 is the start, 2 the end, and anything else the current position. A negative
        // offset wraps in the unsigned sum and still comes out right: 18 - 6 gives 12, the start
        // of "second".
        hooks.Seek = [&](VL4::FileHandle, std::int32_t offset, int origin) {
            at = origin == 0 ? offset : origin == 2 ? content.size() + offset : at + offset;
            return static_cast<std::uint32_t>(at);
        };
        hooks.GetSize = [&](VL4::FileHandle) { return std::uint32_t(content.size()); };
        hooks.Tell = [&](VL4::FileHandle) { return std::uint32_t(at); };

        // With a null set this reader opens plain files, so it goes through the same hooks.
        VL4::PackageFileReader r;
        ASSERT_TRUE(r.OpenWithSet("virtual", nullptr));
        EXPECT_EQ(r.GetSize(), content.size());
        EXPECT_EQ(r.ReadLine("\n"), "hooked line");
        EXPECT_EQ(r.ReadLine("\n"), "second");
        EXPECT_FALSE(r.OpenWithSet("elsewhere", nullptr));
    }
    // Restored: the real disk is back.
    TempDir dir;
    TestSupport::WriteBytes(dir.File("x"), {7});
    VL4::FileReader r;
    EXPECT_TRUE(r.Open(dir.File("x")));
}

TEST(FileReader, CallingAnEmptyHookIsFatal) {
    HookSpy restore;
    VL4::FileIOHooks::Current().Open = nullptr;
    VL4::FileReader r;
    // Calling an empty std::function throws, and the reader lets the exception through to its
    // caller.
    EXPECT_THROW(r.Open("x"), std::bad_function_call);
}

TEST(FileWriter, WritesSeeksAndReportsFailures) {
    TempDir dir;
    VL4::FileWriter w;
    EXPECT_FALSE(w.Write("x", 1)); // closed
    EXPECT_FALSE(w.Open(static_cast<const char*>(nullptr)));
    // Opening creates the file but not the folders above it.
    EXPECT_FALSE(w.Open(dir.File("no/such/folder/f")));
    ASSERT_TRUE(w.Open(dir.File("out")));
    EXPECT_TRUE(w.Write("", 0));
    EXPECT_EQ(w.GetLastWrite(), 0u);
    EXPECT_TRUE(w.Write("abcdef", 6));
    EXPECT_EQ(w.GetLastWrite(), 6u);
    EXPECT_EQ(w.Tell(), 6u);
    // Writing after a seek replaces bytes in place: "XY" at 2 turns "abcdef" into "abXYef", and
    // the end stays at 6.
    EXPECT_EQ(w.Seek(2, 0), 2u);
    EXPECT_TRUE(w.Write("XY", 2));
    EXPECT_EQ(w.Seek(0, 2), 6u);
    VL4::FileWriter moved(std::move(w));
    EXPECT_FALSE(w.IsOpen());
    moved.Close();
    auto bytes = TestSupport::ReadBytes(dir.File("out"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abXYef");
    // Reopening truncates.
    ASSERT_TRUE(moved.Open(dir.File("out")));
    // Nothing is written between this open and close, so the empty file is the work of Open alone.
    moved.Close();
    EXPECT_TRUE(TestSupport::ReadBytes(dir.File("out")).empty());
}

TEST(FileWriter, ShiftJisNamesBecomeUtf8OnDisk) {
    TempDir dir;
    VL4::FileWriter w;
    // "テスト.txt" in CP932.
    ASSERT_TRUE(w.Open(dir.File("\x83\x65\x83\x58\x83\x67.txt")));
    ASSERT_TRUE(w.Write("j", 1));
    w.Close();
    // Looked up by its UTF-8 name, which shows that the writer converted the CP932 bytes instead
    // of storing them as they were.
    EXPECT_EQ(TestSupport::ReadBytes(dir.File("\u30C6\u30B9\u30C8.txt")).size(), 1u);
    VL4::FileReader r;
    // The reader has to make the same conversion, here with a backslash as the separator, to reach
    // that file.
    EXPECT_TRUE(r.Open(dir.Path() + "\\\x83\x65\x83\x58\x83\x67.txt"));
}

} // namespace
