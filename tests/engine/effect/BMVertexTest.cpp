// The vertex manager: reserving and handing out pieces of the locked buffer, binding the draw
// buffer, and the primitive count of each primitive type.
#include "tests/engine/effect/EffectFixture.h"

namespace efx {
namespace {

using Tarn::BMVertex;

class BMVertexTest : public EffectFixture {};

TEST_F(BMVertexTest, ReserveAllocateAndUnreserveShareTheLockedBuffer) {
    BMVertex v;
    ASSERT_TRUE(v.CreateBuffers(gfx.Device(), 2));
    EXPECT_EQ(v.Allocate(nullptr), nullptr);
    std::int32_t n = 16;
    EXPECT_EQ(v.Allocate(&n), nullptr) << "nothing is handed out before a lock";
    ASSERT_TRUE(v.Lock(1));
    EXPECT_EQ(v.GetWriteIndex(), 1);

    n = 4;
    auto* base = static_cast<std::uint8_t*>(v.Allocate(&n));
    ASSERT_NE(base, nullptr);
    v.Unreserve(0);
    // Each step: operation, bytes, expected success, used and reserved afterwards.
    enum Op { Reserve, Allocate, Unreserve };
    struct Step {
        Op op;
        std::int32_t bytes;
        bool ok;
        std::int32_t used, reserved;
        std::ptrdiff_t offset; // of an allocation
    } steps[] = {
        {Reserve, 60000, true, 4, 60000, 0},
        {Reserve, 5533, false, 4, 60000, 0},    // 4 + 60000 + 5533 > 65536
        {Allocate, 5532, true, 5536, 60000, 4}, // exactly full
        {Allocate, 1, false, 5536, 60000, 0},
        {Unreserve, 60000, true, 5536, 0, 0},
        {Allocate, 60000, true, 65536, 0, 5536},
        {Allocate, 0, false, 65536, 0, 0},
        {Allocate, -8, false, 65536, 0, 0},
        {Reserve, 1, false, 65536, 0, 0},
    };
    for (const Step& s : steps) {
        bool ok = true;
        if (s.op == Reserve) ok = v.Reserve(s.bytes);
        if (s.op == Unreserve) v.Unreserve(s.bytes);
        if (s.op == Allocate) {
            std::int32_t bytes = s.bytes;
            auto* p = static_cast<std::uint8_t*>(v.Allocate(&bytes));
            ok = p != nullptr;
            if (p) {
                EXPECT_EQ(p - base, s.offset) << s.bytes;
            }
        }
        EXPECT_EQ(ok, s.ok) << int(s.op) << " " << s.bytes;
        EXPECT_EQ(v.Used(1), s.used) << int(s.op) << " " << s.bytes;
        EXPECT_EQ(v.Reserved(1), s.reserved) << int(s.op) << " " << s.bytes;
    }
    v.Unlock();
    // A new lock empties the buffer again; the other buffer was never touched.
    ASSERT_TRUE(v.Lock(1));
    EXPECT_EQ(v.Used(1), 0);
    EXPECT_EQ(v.Used(0), 0);
    v.Unlock();
}

// A write buffer from which nothing is handed out grows to what an instance asks for, within
// the budget all buffers share; once a later write hardly fills it, it goes back to 64 KiB.
TEST_F(BMVertexTest, AnUntouchedWriteBufferGrowsWithinTheBudgetAndShrinksWhenHardlyUsed) {
    BMVertex v;
    ASSERT_TRUE(v.CreateBuffers(gfx.Device(), 2));
    v.SetBudget(2 * 65536 + 3 * 65536); // one buffer may grow by three times 64 KiB
    ASSERT_TRUE(v.Lock(0));
    EXPECT_TRUE(v.Reserve(200000));
    EXPECT_EQ(v.Size(0), 4 * 65536);
    v.Unreserve(200000);
    std::int32_t n = 200000;
    auto* p = static_cast<std::uint8_t*>(v.Allocate(&n));
    ASSERT_NE(p, nullptr);
    p[199999] = 1; // the memory is there
    // Once something is handed out the buffer keeps its size.
    EXPECT_FALSE(v.Reserve(70000));
    EXPECT_EQ(v.Size(0), 4 * 65536);
    v.Unlock();
    // The other buffer finds the budget used up: it grows no further than it allows.
    ASSERT_TRUE(v.Lock(1));
    EXPECT_FALSE(v.Reserve(70000));
    EXPECT_EQ(v.Size(1), 65536);
    EXPECT_TRUE(v.Reserve(65536));
    v.Unreserve(65536);
    v.Unlock();
    // Written full, the grown buffer stays grown; written with little, it goes back.
    ASSERT_TRUE(v.Lock(0));
    EXPECT_EQ(v.Size(0), 4 * 65536);
    n = 100;
    ASSERT_NE(v.Allocate(&n), nullptr);
    v.Unlock();
    ASSERT_TRUE(v.Lock(0));
    EXPECT_EQ(v.Size(0), 65536);
    // And the budget it held is free again for the other.
    v.Unlock();
    ASSERT_TRUE(v.Lock(1));
    EXPECT_TRUE(v.Reserve(4 * 65536));
    EXPECT_EQ(v.Size(1), 4 * 65536);
    v.Unreserve(4 * 65536);
    v.Unlock();
}

TEST_F(BMVertexTest, LocksOutsideTheBuffersFailAndSayWhy) {
    BMVertex v;
    ASSERT_TRUE(v.CreateBuffers(gfx.Device(), 2));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(v.Lock(2));
    EXPECT_FALSE(v.Lock(-1));
    v.ReleaseBuffers();
    EXPECT_FALSE(v.Lock(0));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("error lock vertex\n"), std::string::npos);
    // The failed lock left no address: nothing is handed out from that buffer.
    std::int32_t n = 4;
    EXPECT_EQ(v.Allocate(&n), nullptr);
}

TEST_F(BMVertexTest, DrawCountsFollowThePrimitiveType) {
    struct Case {
        D3DPRIMITIVETYPE type;
        std::int32_t vertices;
        std::uint32_t primitives;
    } cases[] = {
        {D3DPT_POINTLIST, 10, 10},    {D3DPT_LINELIST, 10, 5},      {D3DPT_LINESTRIP, 10, 9},
        {D3DPT_TRIANGLELIST, 10, 3},  {D3DPT_TRIANGLESTRIP, 10, 8}, {D3DPT_TRIANGLEFAN, 10, 8},
        {D3DPRIMITIVETYPE(0), 10, 0}, {D3DPRIMITIVETYPE(7), 10, 0}, {D3DPT_TRIANGLELIST, 0, 0},
        {D3DPT_TRIANGLESTRIP, 1, 0},  {D3DPT_LINESTRIP, -3, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BMVertex::PrimitiveCount(c.type, c.vertices), c.primitives)
            << int(c.type) << " x " << c.vertices;
}

TEST_F(BMVertexTest, OnlyVerticesInsideTheDrawBufferAreBound) {
    BMVertex v;
    ASSERT_TRUE(v.CreateBuffers(gfx.Device(), 2));
    ASSERT_TRUE(v.Lock(0));
    std::int32_t n = 240;
    void* p = v.Allocate(&n);
    ASSERT_NE(p, nullptr);
    v.Unlock();
    port::bm3::DrawInfo info;
    info.device = gfx.Device();
    v.SelectDraw(0);
    EXPECT_TRUE(v.SetStreamSource(info, {0, static_cast<std::uint8_t*>(p) + 48, 24}));
    ComPtr<IDirect3DVertexBuffer9> bound;
    UINT offset = 0, stride = 0;
    gfx.Device()->GetStreamSource(0, bound.Put(), &offset, &stride);
    EXPECT_TRUE(bound);
    EXPECT_EQ(offset, 48u);
    EXPECT_EQ(stride, 24u);
    v.SelectDraw(1); // never locked: no address lies in it
    EXPECT_FALSE(v.SetStreamSource(info, {0, p, 24}));
    v.SelectDraw(5);
    EXPECT_FALSE(v.SetStreamSource(info, {0, p, 24}));
}

} // namespace
} // namespace efx
