// An animation file whose pictures need more memory than there is: the reader says out of
// memory, never that the file is damaged, and the same file loads once the memory is there.
//
// This program replaces the global allocator with one that refuses to let the bytes in use grow
// past a cap, as a machine whose memory is used up refuses them.
#include "engine/anim/AnimationFileReader.h"
#include "engine/anim/AnimationStaging2D.h"
#include "tests/support/TempDir.h"
#include "tools/lib/AnimationDataWriter.h"
#include "tools/lib/VLBMWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

const std::size_t kHeader = 16; // keeps the caller's block aligned as malloc's is

std::size_t g_live = 0;     // bytes the program holds through new
std::size_t g_capAt = 0;    // the most it may hold; 0: no cap
std::size_t g_refused = 0;  // allocations refused under the cap

void* Allocate(std::size_t n) {
    if (g_capAt && g_live + n > g_capAt) {
        ++g_refused;
        throw std::bad_alloc();
    }
    char* p = static_cast<char*>(std::malloc(n + kHeader));
    if (!p) throw std::bad_alloc();
    std::memcpy(p, &n, sizeof n);
    g_live += n;
    return p + kHeader;
}

void Free(void* q) noexcept {
    if (!q) return;
    char* p = static_cast<char*>(q) - kHeader;
    std::size_t n;
    std::memcpy(&n, p, sizeof n);
    g_live -= n;
    std::free(p);
}

} // namespace

void* operator new(std::size_t n) {
    return Allocate(n);
}
void* operator new[](std::size_t n) {
    return Allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return Allocate(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return Allocate(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    Free(p);
}
void operator delete[](void* p) noexcept {
    Free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Free(p);
}

namespace {

// A valid animation holding `pictures` embedded pictures of side x side pixels.
std::vector<std::uint8_t> PictureFile(int pictures, int side) {
    Tools::AnimationDataWriter w;
    Tools::AnimTexture embedded;
    embedded.type = Tools::AnimTexture::Embedded;
    embedded.bytes = Tools::WriteSolidVLBM(side, side, 0xFF336699);
    w.textures.assign(std::size_t(pictures), embedded);
    Tools::AnimKeyFrame frame;
    frame.duration = 1;
    Tools::AnimTake take;
    take.id = 1;
    take.keyFrames = {frame};
    w.takes = {take};
    return w.Build();
}

// Reads the file as the game does; what it said on stderr.
std::string Read(const std::string& path, bool* ok) {
    std::vector<Tarn::MaskBinder> binders;
    ::testing::internal::CaptureStderr();
    {
        Tarn::AnimationStaging2D part;
        *ok = Tarn::AnimationFileReader(nullptr, &binders).Read(path.c_str(), nullptr, part);
    }
    return ::testing::internal::GetCapturedStderr();
}

TEST(AnimationOutOfMemory, PicturesThatFindNoMemoryAreSaidAsMemoryNotDamage) {
    TestSupport::TempDir dir;
    const std::string path = dir.File("big.anm");
    // Four pictures of 512 x 512, a megabyte each once unpacked.
    ASSERT_TRUE(TestSupport::WriteBytes(path, PictureFile(4, 512)));

    bool ok = false;
    EXPECT_EQ(Read(path, &ok), "");
    EXPECT_TRUE(ok) << "the file itself is whole";

    // Half a picture more than the reader holds before its first one.
    g_refused = 0;
    g_capAt = g_live + (512u << 10);
    const std::string said = Read(path, &ok);
    g_capAt = 0;
    EXPECT_FALSE(ok);
    EXPECT_GT(g_refused, 0u) << "the cap was met";
    EXPECT_EQ(said, "kst: " + path + ": is too large to load: out of memory\n");
    EXPECT_EQ(said.find("damaged"), std::string::npos) << said;
}

} // namespace
