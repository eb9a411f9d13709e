/*
 * Checks that copies of a handle share one cell and between them give up a single reference to the
 * object. The objects live on the stack and count their final release, so a test can still read
 * the result after the handles are gone. A texture handle shares two cells, its own and that of
 * its depth surface, and these are released independently. The allocator test stands apart and
 * uses no handles.
 */
#include "mise/com/DefaultMemoryAllocator.h"
#include "mise/com/com_ptr.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A device object whose final release is counted instead of freeing it, so tests can see
// how often the handle released it.
class Counted : public Mise::IUnknown {
public:
    int finalReleases = 0;
    ~Counted() override = default;

protected:
    // Must not free anything, because the tests create these objects on the stack.
    void OnFinalRelease() override { ++finalReleases; }
};

TEST(ComPtr, CopiesShareOneCellAndReleaseOnce) {
    Counted obj; // starts with the one reference the handle takes over
    {
        Mise::unknown_ptr a(&obj);
        Mise::unknown_ptr b = a;
        Mise::unknown_ptr c;
        c = b;
        EXPECT_EQ(obj.RefCount(), 1u) << "copies never touch the reference count";
        EXPECT_TRUE(a.SharesCellWith(c));
        b.Release();
        EXPECT_EQ(obj.finalReleases, 1);
        EXPECT_FALSE(a);
        EXPECT_FALSE(b);
        EXPECT_EQ(c.get(), nullptr) << "every copy sees the release";
        c.Release(); // empty cell: nothing more
    }
    EXPECT_EQ(obj.finalReleases, 1) << "destroying the copies releases nothing further";
}

TEST(ComPtr, LastCopyReleasesOnce) {
    Counted obj;
    // The count is now 2. The handles take over only one of these references, so it ends at 1 and
    // no final release happens.
    obj.AddRef(); // the test keeps a reference of its own
    {
        Mise::unknown_ptr a(&obj);
        { Mise::unknown_ptr b(a); }
        EXPECT_EQ(obj.RefCount(), 2u);
    }
    EXPECT_EQ(obj.RefCount(), 1u);
    EXPECT_EQ(obj.finalReleases, 0);
}

TEST(ComPtr, TextureHandleCopiesWordsAndSharesBothCells) {
    Counted texture, depth;
    Mise::TexturePtr a(&texture);
    a.width = 64;
    a.height = 32;
    a.imageWidth = 60;
    a.imageHeight = 30;
    a.format = 21;
    // The temporary takes over the starting reference of depth, and its end releases nothing
    // because a.depthSurface shares the cell by then.
    a.depthSurface = Mise::unknown_ptr(&depth);

    Mise::TexturePtr b;
    b = a;
    EXPECT_EQ(b.width, 64);
    EXPECT_EQ(b.height, 32);
    EXPECT_EQ(b.imageWidth, 60);
    EXPECT_EQ(b.imageHeight, 30);
    EXPECT_EQ(b.format, 21);
    EXPECT_TRUE(b.SharesCellWith(a));
    EXPECT_TRUE(b.depthSurface.SharesCellWith(a.depthSurface));

    b.Release();
    EXPECT_EQ(texture.finalReleases, 1);
    EXPECT_FALSE(a);
    EXPECT_TRUE(a.depthSurface) << "releasing the texture keeps its depth surface";
    EXPECT_EQ(depth.finalReleases, 0);
    a = Mise::TexturePtr();
    EXPECT_EQ(depth.finalReleases, 0) << "b still shares the depth cell";
    b = Mise::TexturePtr();
    EXPECT_EQ(depth.finalReleases, 1);
}

TEST(MemoryAllocator, DefaultIsOneProcessWideHeap) {
    Mise::IMemoryAllocator* heap = Mise::GetDefaultMemoryAllocator();
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(heap, Mise::GetDefaultMemoryAllocator());
    auto* p = static_cast<char*>(heap->Alloc(4));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "abc", 4);
    // Realloc may move the block, so the old pointer is replaced. The four bytes copied include
    // the terminator, which the string comparison needs.
    p = static_cast<char*>(heap->Realloc(p, 4096));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "abc");
    heap->Free(p);
}

} // namespace
