/*
 * Checks that recorded input survives saving, loading and playback word for word, and that a load
 * or save that fails changes nothing. Recording hooks a device so that each Update appends one
 * 16-bit word to its slot; playback hooks it so that each Update applies the next word instead of
 * reading keys. Most tests start from one small recording whose words are known by heart: 0x0002,
 * 0x0012, 0x0010. The file tests edit a saved replay byte by byte, and later tests cover frame
 * ranges, unhooking of devices and appending from a second thread.
 */
#include "platform/input/InputRecorder.h"
#include "FakeInput.h"
#include "platform/input/InputDevice.h"
#include "tests/support/AllocationWatch.h"
#include "tests/support/ZlibNoise.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

// Damaged replays must be refused before they can ask for a large buffer: under the
// sanitizers any allocation above this limit aborts the test program.
extern "C" const char* __asan_default_options() {
    // The sanitizer runtime finds this function by its exact C name at start-up, so renaming it
    // would silently drop the limit. Without that runtime nothing calls it.
    return "max_allocation_size_mb=64";
}

namespace VL4 {
namespace {

namespace fs = std::filesystem;
using testing::FakeInput;

constexpr uint32_t kGameId = 0x4B535431;

// A file that cannot be opened comes back as an empty vector, so callers that index into the
// result check its size or compare it whole.
std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream closes on return, so the bytes are in the file before the caller loads it. Truncating
// matters because the tests rewrite one path with shorter and shorter contents.
void WriteAll(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Numbers are stored lowest byte first, so 06 00 00 00 reads as 6. The checked at() makes an
// offset past the end throw instead of reading stray memory.
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(bytes.at(offset + i)) << (8 * i);
    return value;
}

void PutU32At(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

// Keys 1 to 4 are up, down, left and right, and key 10 + k is button k. In a recorded word, key 4
// is therefore 0x0002 and key 10 is 0x0010.
std::shared_ptr<InputDevice> KeyboardDevice(const std::shared_ptr<FakeInput>& input) {
    auto device = std::make_shared<InputDevice>();
    device->SetInput(input);
    INPUTDEVICEASSIGN assign;
    assign.device = -1;
    assign.up = 1;
    assign.down = 2;
    assign.left = 3;
    assign.right = 4;
    for (int k = 0; k < 12; ++k)
        assign.*AssignButtons[k] = 10 + k;
    device->SetDeviceAssign(&assign);
    return device;
}

// Returns all the words of a slot, or an empty vector for a slot that does not exist. The last two
// arguments of GetFrames are a start and an end, not a start and a count.
std::vector<uint16_t> Frames(InputRecorder& recorder, uint32_t slot) {
    std::vector<uint16_t> frames(recorder.GetFrameCount(slot));
    const uint32_t copied =
        recorder.GetFrames(slot, frames.data(), 0, static_cast<uint32_t>(frames.size()));
    frames.resize(copied);
    return frames;
}

class InputRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Replays are saved inside the game folder only.
        dir = fs::path(game.Path()) / "replays";
        fs::create_directories(dir);
        input = std::make_shared<FakeInput>();
    }

    // A recorder holding a short recording in slot 0, nothing recorded in slot 2 and no
    // record in slot 1, with a header.
    void MakeSmallRecording(InputRecorder& recorder) {
        // Tests call this several times on one shared input, and keys left down by the previous
        // call would change the recorded words.
        std::fill(std::begin(input->keys), std::end(input->keys), false);
        auto device = KeyboardDevice(input);
        recorder.SetDevice(0, device);
        // Setting slot 2 makes three slots in all and leaves slot 1 as a gap without a record.
        recorder.SetDevice(2, KeyboardDevice(input));
        recorder.SetHeader("hdr", 3);
        recorder.BeginRecord(0);
        // One word per update: right alone is 0x0002, right with b0 is 0x0012, and b0 alone is
        // 0x0010. Other tests compare against exactly these three.
        input->keys[4] = true;
        device->Update();
        input->keys[10] = true;
        device->Update();
        input->keys[4] = false;
        device->Update();
        recorder.Finish(0);
    }

    TestSupport::GameFolder game;
    fs::path dir;
    std::shared_ptr<FakeInput> input;
};

TEST_F(InputRecorderTest, RecordedSavedLoadedAndPlayedGivesTheSameWords) {
    std::mt19937 random(7);
    auto first = KeyboardDevice(input);
    auto second = KeyboardDevice(input);
    InputRecorder recorder;
    recorder.SetDevice(0, first);
    recorder.SetDevice(1, second);
    const uint8_t header[] = {1, 2, 3, 4, 5};
    recorder.SetHeader(header, sizeof header);
    recorder.BeginRecord(0);
    recorder.BeginRecord(1);
    std::vector<INPUTDEVICESTATE> seen;
    for (int i = 0; i < 600; ++i) {
        for (int key = 1; key < 22; ++key)
            if (random() % 5 == 0) input->keys[key] = !input->keys[key];
        first->Update();
        second->Update();
        // The full state is copied each frame so that playback can be checked against the hold and
        // release counts, which the recorded words do not contain.
        seen.push_back(*first->GetState());
    }
    recorder.Finish(0);
    recorder.Finish(1);
    const std::vector<uint16_t> words = Frames(recorder, 0);
    ASSERT_EQ(words.size(), 600u);
    const fs::path path = dir / "match.rep";
    ASSERT_TRUE(recorder.Save(path.c_str(), kGameId));

    InputRecorder loaded;
    ASSERT_TRUE(loaded.Load(path.c_str(), kGameId));
    EXPECT_EQ(loaded.GetSlotCount(), 2u);
    EXPECT_EQ(Frames(loaded, 0), words);
    EXPECT_EQ(Frames(loaded, 1), Frames(recorder, 1));
    ASSERT_EQ(loaded.GetHeaderSize(), sizeof header);
    EXPECT_EQ(std::memcmp(loaded.GetHeaderData(), header, sizeof header), 0);

    // Playback: the keys no longer matter, the counters follow the recording exactly.
    std::fill(std::begin(input->keys), std::end(input->keys), true);
    auto player = KeyboardDevice(input);
    loaded.SetDevice(0, player);
    // Counts depend on what came before, so playback has to start from zero as the recording did;
    // a leftover 99 would carry on into the replay.
    player->GetState()->b4 = 99;
    loaded.BeginPlay(0);
    EXPECT_EQ(player->GetState()->b4, 0); // cleared at the start
    for (size_t i = 0; i < words.size(); ++i) {
        player->Update();
        const INPUTDEVICESTATE& s = *player->GetState();
        ASSERT_EQ(EncodeInputState(s), words[i]) << i;
        ASSERT_EQ(s.x, seen[i].x) << i;
        ASSERT_EQ(s.xr, seen[i].xr) << i;
        ASSERT_EQ(s.b7, seen[i].b7) << i;
        ASSERT_EQ(s.b7r, seen[i].b7r) << i;
    }
    EXPECT_EQ(loaded.GetPlayPosition(0), 600u);
    const INPUTDEVICESTATE last = *player->GetState();
    player->Update();
    EXPECT_EQ(player->GetState()->x, last.x); // past the end nothing advances
    EXPECT_EQ(player->GetState()->b0, last.b0);
}

TEST_F(InputRecorderTest, FileLayoutWithEmptyAndZeroFrameSlots) {
    InputRecorder recorder;
    MakeSmallRecording(recorder);
    const fs::path path = dir / "small.rep";
    ASSERT_TRUE(recorder.Save(path.c_str(), kGameId));
    const std::vector<uint8_t> bytes = ReadAll(path);
    ASSERT_GE(bytes.size(), 20u);
    // The fixed part is a 4-byte tag, a zero byte, the game id at 5 and the header size at 9. The
    // header's own bytes start at 13, so with "hdr" the slot count lands at 16 and the first slot
    // at 20.
    EXPECT_EQ(std::memcmp(bytes.data(), "VLRP", 4), 0);
    EXPECT_EQ(bytes[4], 0);
    EXPECT_EQ(U32At(bytes, 5), kGameId);
    EXPECT_EQ(U32At(bytes, 9), 3u);
    EXPECT_EQ(std::memcmp(&bytes[13], "hdr", 3), 0);
    EXPECT_EQ(U32At(bytes, 16), 3u); // slots 0..2
    // Each slot is its compressed size, its raw size in bytes, then the compressed data. Three
    // 16-bit words make a raw size of 6, and the next slot starts 8 + c0 bytes further on.
    size_t at = 20;
    const uint32_t c0 = U32At(bytes, at);
    EXPECT_GT(c0, 0u);
    EXPECT_EQ(U32At(bytes, at + 4), 6u); // three words
    at += 8 + c0;
    EXPECT_EQ(U32At(bytes, at), 0u); // slot 1 never had a record
    EXPECT_EQ(U32At(bytes, at + 4), 0u);
    at += 8;
    const uint32_t c2 = U32At(bytes, at);
    EXPECT_GT(c2, 0u); // an empty zlib stream
    EXPECT_EQ(U32At(bytes, at + 4), 0u);
    at += 8 + c2;
    EXPECT_EQ(at, bytes.size());

    InputRecorder loaded;
    ASSERT_TRUE(loaded.Load(path.c_str(), kGameId));
    ASSERT_EQ(loaded.GetSlotCount(), 3u);
    EXPECT_EQ(Frames(loaded, 0), (std::vector<uint16_t>{0x0002, 0x0012, 0x0010}));
    // Slot 1 was saved without a record but comes back with an empty one, so the gap does not
    // survive a round trip.
    for (uint32_t slot : {1u, 2u}) {
        EXPECT_TRUE(loaded.HasRecord(slot));
        EXPECT_EQ(loaded.GetFrameCount(slot), 0u);
    }
    // A slot with no frames plays as nothing at all.
    auto player = KeyboardDevice(input);
    loaded.SetDevice(1, player);
    loaded.BeginPlay(1);
    input->keys[10] = true;
    player->Update();
    // The held key does not show, because a slot in playback takes the place of the keys even when
    // it has no frames to give.
    EXPECT_EQ(player->GetState()->b0, 0);
}

TEST_F(InputRecorderTest, EmptyRecorderRoundTrips) {
    InputRecorder recorder;
    const fs::path path = dir / "empty.rep";
    ASSERT_TRUE(recorder.Save(path.c_str(), kGameId));
    // 4 + 1 + 4 + 4 bytes of fixed fields, no header bytes, and 4 for a slot count of zero.
    EXPECT_EQ(ReadAll(path).size(), 17u);
    InputRecorder loaded;
    // Filled first, so that the checks below show that a successful load replaces the old slots
    // and header instead of adding to them.
    MakeSmallRecording(loaded);
    ASSERT_TRUE(loaded.Load(path.c_str(), kGameId));
    EXPECT_EQ(loaded.GetSlotCount(), 0u);
    EXPECT_EQ(loaded.GetHeaderSize(), 0u);
    EXPECT_EQ(loaded.GetHeaderData(), nullptr);
}

// What a refused load must leave: the recorder exactly as it was.
void ExpectUnchanged(InputRecorder& recorder) {
    EXPECT_EQ(recorder.GetSlotCount(), 3u);
    EXPECT_EQ(Frames(recorder, 0), (std::vector<uint16_t>{0x0002, 0x0012, 0x0010}));
    // The check that tells most: the files hold the same words and header as the recorder, but a
    // load gives slot 1 an empty record, so a load that was partly applied would show up here.
    EXPECT_FALSE(recorder.HasRecord(1));
    ASSERT_EQ(recorder.GetHeaderSize(), 3u);
    EXPECT_EQ(std::memcmp(recorder.GetHeaderData(), "hdr", 3), 0);
}

TEST_F(InputRecorderTest, WrongIdentityIsRefused) {
    InputRecorder source;
    MakeSmallRecording(source);
    const fs::path path = dir / "id.rep";
    ASSERT_TRUE(source.Save(path.c_str(), kGameId));
    const std::vector<uint8_t> good = ReadAll(path);

    InputRecorder recorder;
    MakeSmallRecording(recorder);
    // The id has to match for the header alone as well as for the whole replay.
    EXPECT_FALSE(recorder.Load(path.c_str(), kGameId + 1));
    EXPECT_FALSE(recorder.LoadHeader(path.c_str(), kGameId + 1));
    ExpectUnchanged(recorder);

    std::vector<uint8_t> bad = good;
    bad[0] = 'X';
    WriteAll(path, bad);
    EXPECT_FALSE(recorder.Load(path.c_str(), kGameId));
    bad = good;
    // The byte after the tag must be 0; any of the tag, this byte and the id is enough to refuse
    // the file.
    bad[4] = 1;
    WriteAll(path, bad);
    EXPECT_FALSE(recorder.Load(path.c_str(), kGameId));
    EXPECT_FALSE(recorder.Load((dir / "missing.rep").c_str(), kGameId));
    EXPECT_FALSE(recorder.Load(dir.c_str(), kGameId));
    EXPECT_FALSE(recorder.Load(nullptr, kGameId));
    ExpectUnchanged(recorder);
}

TEST_F(InputRecorderTest, DamagedFilesAreRefusedAndChangeNothing) {
    InputRecorder source;
    MakeSmallRecording(source);
    const fs::path path = dir / "damaged.rep";
    ASSERT_TRUE(source.Save(path.c_str(), kGameId));
    const std::vector<uint8_t> good = ReadAll(path);
    const size_t block0 = 20;
    const uint32_t c0 = U32At(good, block0);

    struct Damage {
        const char* name;
        size_t offset;
        uint32_t value;
    };
    // Each row overwrites one 32-bit field of a good file. At a minimum of 8 bytes per slot,
    // 0x40000000 slots need 2^33 bytes, which wraps to 0 in 32-bit arithmetic. The true raw size
    // of slot 0 is 6, so 4 and 8 are even and plausible but disagree with the stream. The last
    // offset skips slot 0 (8 + c0) and slot 1 (8) to reach the raw size of slot 2.
    const Damage damages[] = {
        {"header size beyond the file", 9, 0xFFFFFFF0},
        {"header size one past the file", 9, static_cast<uint32_t>(good.size() - 13 + 1)},
        {"slot count beyond the file", 16, 0x40000000},
        {"slot count one too many", 16, 4},
        {"compressed size beyond the file", block0, 0xFFFFFFF0},
        {"raw size huge", block0 + 4, 0xFFFFFFFE},
        {"raw size odd", block0 + 4, 5},
        {"raw size larger than the stream", block0 + 4, 8},
        {"raw size smaller than the stream", block0 + 4, 4},
        {"raw size for an empty stream", block0 + 8 + c0 + 8 + 4, 2},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        std::vector<uint8_t> bytes = good;
        PutU32At(bytes, damage.offset, damage.value);
        WriteAll(path, bytes);
        InputRecorder recorder;
        MakeSmallRecording(recorder);
        EXPECT_FALSE(recorder.Load(path.c_str(), kGameId));
        ExpectUnchanged(recorder);
    }

    // A megabyte of noise in place of a slot's stream, claiming what the noise could expand to
    // at most (a gigabyte), or frames within what any replay may hold: refused either way,
    // before a buffer of the claimed size exists.
    ASSERT_TRUE(TestSupport::AllocationWatch::Supported());
    const std::vector<uint8_t> noise = TestSupport::ZlibNoise(1 << 20, 5);
    // Deflate expands by at most about 1032 to 1, so a megabyte could just claim 1032 MB. The 16
    // MB claim is below the sanitizer's limit of 64 MB, so only the allocation watch can catch a
    // buffer of that size.
    for (uint32_t claim : {uint32_t(1032u << 20), uint32_t(16u << 20)}) {
        SCOPED_TRACE(claim);
        std::vector<uint8_t> bytes(good.begin(), good.begin() + 16);
        PutU32At(bytes, 9, 0); // no header
        // Cuts off the three old header bytes, so that the slot count written next sits right
        // behind the zero header size.
        bytes.resize(13);
        for (uint32_t word : {1u, uint32_t(noise.size()), claim})
            for (int i = 0; i < 4; ++i)
                bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
        bytes.insert(bytes.end(), noise.begin(), noise.end());
        WriteAll(path, bytes);
        InputRecorder recorder;
        MakeSmallRecording(recorder);
        TestSupport::AllocationWatch watch;
        EXPECT_FALSE(recorder.Load(path.c_str(), kGameId));
        // Two megabytes leaves room for holding the noise itself, yet is far below the smaller
        // claim.
        EXPECT_LT(watch.Largest(), 2u << 20);
        ExpectUnchanged(recorder);
    }

    // A corrupt compressed block.
    std::vector<uint8_t> bytes = good;
    // Flips the fourth byte of slot 0's stream. All the sizes still agree, so the fault can only
    // be found by decompressing.
    bytes[block0 + 8 + 3] ^= 0xFF;
    WriteAll(path, bytes);
    {
        InputRecorder recorder;
        MakeSmallRecording(recorder);
        EXPECT_FALSE(recorder.Load(path.c_str(), kGameId));
        ExpectUnchanged(recorder);
    }

    // Every file that ends early.
    for (size_t size = 0; size < good.size(); ++size) {
        SCOPED_TRACE(size);
        WriteAll(path, std::vector<uint8_t>(good.begin(), good.begin() + size));
        InputRecorder recorder;
        MakeSmallRecording(recorder);
        EXPECT_FALSE(recorder.Load(path.c_str(), kGameId));
        // The header ends at byte 16. Shorter files must fail for LoadHeader too, while longer
        // ones hold a complete header and are left out of this check.
        if (size < 16) {
            EXPECT_FALSE(recorder.LoadHeader(path.c_str(), kGameId));
        }
        ExpectUnchanged(recorder);
    }
}

TEST_F(InputRecorderTest, LoadHeaderReadsOnlyTheHeader) {
    InputRecorder source;
    MakeSmallRecording(source);
    source.SetHeader("new header", 10);
    const fs::path path = dir / "header.rep";
    ASSERT_TRUE(source.Save(path.c_str(), kGameId));

    InputRecorder recorder;
    auto device = KeyboardDevice(input);
    recorder.SetDevice(4, device);
    ASSERT_TRUE(recorder.LoadHeader(path.c_str(), kGameId));
    // The file has three slots; a count that stays at five shows that the recorder's own slots
    // were not replaced.
    EXPECT_EQ(recorder.GetSlotCount(), 5u);
    char buffer[16] = {};
    // Copies no more than the given size and adds no terminator within it, so the zero-filled
    // buffer is what ends the string.
    recorder.GetHeader(buffer, 4);
    EXPECT_STREQ(buffer, "new ");
    recorder.GetHeader(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "new header");
}

TEST_F(InputRecorderTest, SaveReportsFailureAndLeavesNothingBehind) {
    InputRecorder recorder;
    MakeSmallRecording(recorder);
    EXPECT_FALSE(recorder.Save(nullptr, kGameId));
    EXPECT_FALSE(recorder.Save((dir / "no" / "such" / "dir.rep").c_str(), kGameId));

    // The target is a directory: the write succeeds but cannot replace it.
    const fs::path blocked = dir / "blocked";
    fs::create_directory(blocked);
    EXPECT_FALSE(recorder.Save(blocked.c_str(), kGameId));
    EXPECT_TRUE(fs::is_directory(blocked));

    const fs::path path = dir / "keep.rep";
    // An existing file must be replaced by a good save, not only a new one created.
    WriteAll(path, {'o', 'l', 'd'});
    ASSERT_TRUE(recorder.Save(path.c_str(), kGameId));
    InputRecorder loaded;
    ASSERT_TRUE(loaded.Load(path.c_str(), kGameId));
    EXPECT_EQ(Frames(loaded, 0), (std::vector<uint16_t>{0x0002, 0x0012, 0x0010}));
    EXPECT_EQ(loaded.GetHeaderSize(), 3u);
    // Nothing but the two entries made above is left in the folder.
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        (void)entry;
        ++entries;
    }
    // The blocked directory and keep.rep; a temporary file left by any of the failed saves would
    // make it three.
    EXPECT_EQ(entries, 2);
}

TEST_F(InputRecorderTest, FailedWriteKeepsTheOldReplay) {
    InputRecorder recorder;
    MakeSmallRecording(recorder);
    const fs::path path = dir / "good.rep";
    ASSERT_TRUE(recorder.Save(path.c_str(), kGameId));
    const std::vector<uint8_t> good = ReadAll(path);

    // A file-size limit makes the writes fail part-way, as a full disk would.
    std::vector<uint8_t> big(4096, 0x5A);
    // The header is stored uncompressed, so 4096 bytes of it are sure to pass the 1024-byte limit
    // however well the frames compress.
    recorder.SetHeader(big.data(), static_cast<uint32_t>(big.size()));
    bool saved_ok = true;
    {
        // The limit covers only the save. The result is kept in a variable and checked outside
        // this block, so that the test's own output and files are not limited too.
        TestSupport::FileSizeLimit limit(1024);
        saved_ok = recorder.Save(path.c_str(), kGameId);
    }

    EXPECT_FALSE(saved_ok);
    EXPECT_EQ(ReadAll(path), good);
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST_F(InputRecorderTest, FrameOperations) {
    InputRecorder recorder;
    // A slot can exist without a device; frames can still be appended to it and read back.
    recorder.SetDevice(0, nullptr);
    for (uint16_t w = 0; w < 8; ++w)
        recorder.AppendFrame(0, static_cast<uint16_t>(100 + w));
    ASSERT_EQ(recorder.GetFrameCount(0), 8u);

    uint16_t out[100] = {};
    // The end is cut to the frame count, so 5 to 100 of 8 frames copies frames 5, 6 and 7.
    EXPECT_EQ(recorder.GetFrames(0, out, 5, 100), 3u);
    EXPECT_EQ(out[0], 105);
    EXPECT_EQ(out[2], 107);
    EXPECT_EQ(recorder.GetFrames(0, out, 8, 100), 0u);
    EXPECT_EQ(recorder.GetFrames(0, out, 6, 2), 0u); // an end before the start copies nothing
    EXPECT_EQ(recorder.GetFrames(1, out, 0, 100), 0u);

    recorder.ResetFrames(0);
    for (uint16_t w = 0; w < 4; ++w)
        recorder.AppendFrame(0, w);
    // The range names frame positions, and source[0] belongs to the first of them. With four
    // frames present, 2 to 6 puts 50 and 51 on frames 2 and 3, which are kept as they are, and
    // appends 52 and 53 as frames 4 and 5.
    const uint16_t source[] = {50, 51, 52, 53};
    recorder.SetFrames(0, source, 2, 6); // appends what the list lacks: source[2], source[3]
    EXPECT_EQ(Frames(recorder, 0), (std::vector<uint16_t>{0, 1, 2, 3, 52, 53}));
    recorder.SetFrames(0, source, 7, 9); // would leave a gap
    recorder.SetFrames(0, source, 2, 6); // nothing new
    recorder.SetFrames(0, source, 0, 3);
    EXPECT_EQ(recorder.GetFrameCount(0), 6u);

    // Operations on missing slots do nothing.
    recorder.AppendFrame(9, 1);
    recorder.SetFrames(9, source, 0, 2);
    recorder.BeginPlay(9);
    recorder.BeginRecord(9);
    recorder.Finish(9);
    recorder.ResetDevice(9);
    // None of the calls on slot 9 may create it.
    EXPECT_EQ(recorder.GetSlotCount(), 1u);
    EXPECT_EQ(recorder.GetFrameCount(9), 0u);
}

TEST_F(InputRecorderTest, PlaybackOfAHeldButtonStopsAtTheEnd) {
    InputRecorder recorder;
    auto device = KeyboardDevice(input);
    recorder.SetDevice(0, device);
    recorder.AppendFrame(0, 0x0010);
    recorder.AppendFrame(0, 0x0010);
    recorder.BeginPlay(0);
    // Two recorded frames count to 2. After that the state freezes: the button neither counts on
    // nor is released.
    const int expected[] = {1, 2, 2, 2};
    for (int b0 : expected) {
        device->Update();
        EXPECT_EQ(device->GetState()->b0, b0);
    }
    EXPECT_GE(recorder.GetPlayPosition(0), recorder.GetFrameCount(0));
}

TEST_F(InputRecorderTest, FinishRunsOncePerBegin) {
    InputRecorder recorder;
    auto device = KeyboardDevice(input);
    recorder.SetDevice(0, device);
    recorder.BeginRecord(0);
    recorder.Finish(0);
    int custom = 0;
    // Finish gives the device its normal reader back, which would remove this function, so a call
    // to it afterwards shows that the second Finish did nothing.
    device->SetUpdateFunction([&](INPUTDEVICESTATE*) { ++custom; });
    recorder.Finish(0); // already finished: leaves the device alone
    device->Update();
    EXPECT_EQ(custom, 1);
    recorder.BeginRecord(0);
    recorder.Finish(0);
    device->Update();
    // After a real begin and finish the device reads its keys again; the custom function set
    // before BeginRecord is not restored.
    EXPECT_EQ(custom, 1);
}

TEST_F(InputRecorderTest, DevicesLeavingTheRecorderAreUnhooked) {
    auto a = KeyboardDevice(input);
    auto b = KeyboardDevice(input);
    input->keys[10] = true;

    InputRecorder recorder;
    recorder.SetDevice(0, a);
    recorder.BeginRecord(0);
    a->Update();
    ASSERT_EQ(recorder.GetFrameCount(0), 1u);

    // Replacing the device unhooks the old one: its updates no longer record.
    recorder.SetDevice(0, b);
    a->Update();
    EXPECT_EQ(recorder.GetFrameCount(0), 1u);
    // The count goes on from 1 to 2 because the old device is back to reading its held key;
    // unhooking does not clear its state.
    EXPECT_EQ(a->GetState()->b0, 2);

    // Setting the same device again keeps the recording going.
    recorder.BeginRecord(0);
    recorder.SetDevice(0, b);
    b->Update();
    // BeginRecord emptied the frame left by the first device, so the count of 1 is the new frame
    // alone.
    EXPECT_EQ(recorder.GetFrameCount(0), 1u);

    // Clear drops the record and unhooks its device.
    recorder.Clear();
    b->GetState()->b0 = 0;
    b->Update();
    EXPECT_EQ(b->GetState()->b0, 1);
    EXPECT_EQ(recorder.GetSlotCount(), 0u);

    // So does a load that replaces the records, and the recorder going away.
    auto c = KeyboardDevice(input);
    InputRecorder saved;
    const fs::path path = dir / "r.rep";
    // An empty recorder, so loading its file leaves no slots at all.
    ASSERT_TRUE(saved.Save(path.c_str(), kGameId));
    recorder.SetDevice(0, c);
    // The one frame holds no buttons. If the load left the device hooked, it could not reach b0 =
    // 1 from the held key.
    recorder.AppendFrame(0, 0);
    recorder.BeginPlay(0);
    ASSERT_TRUE(recorder.Load(path.c_str(), kGameId));
    c->Update();
    EXPECT_EQ(c->GetState()->b0, 1);
    {
        InputRecorder scoped;
        scoped.SetDevice(0, c);
        scoped.BeginPlay(0);
    }
    c->Update();
    EXPECT_EQ(c->GetState()->b0, 1); // cleared by BeginPlay, then read from the keys
}

TEST_F(InputRecorderTest, NetworkThreadAppendsWhilePlaying) {
    InputRecorder recorder;
    auto device = KeyboardDevice(input);
    recorder.SetDevice(0, device);
    recorder.BeginPlay(0);
    std::atomic<bool> done{false};
    std::thread network([&] {
        for (int i = 0; i < 2000; ++i)
            recorder.AppendFrame(0, 0x0010);
        // Set after the last append, and the loop below reads it before comparing the counts. Once
        // it is seen as true the frame count is final, so the loop cannot stop with frames still
        // unplayed.
        done = true;
    });
    while (!done.load() || recorder.GetPlayPosition(0) < recorder.GetFrameCount(0)) {
        // Updates may outrun the appending thread. An update with no new frame changes nothing, so
        // b0 ends at the number of frames, 2000, however many updates ran.
        device->Update();
        uint16_t copy[4];
        recorder.GetFrames(0, copy, 0, 4);
    }
    network.join();
    EXPECT_EQ(recorder.GetFrameCount(0), 2000u);
    EXPECT_EQ(recorder.GetPlayPosition(0), 2000u);
    EXPECT_EQ(device->GetState()->b0, 2000);
}

} // namespace
} // namespace VL4
