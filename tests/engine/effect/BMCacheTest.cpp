// Loading through the adapter: textures, models and binaries are cached while held, keyed by
// folder and name, and loaded again once let go.
#include "tests/engine/effect/EffectFixture.h"

#include "engine/effect/BMModelHandle.h"
#include "port/bm3/Runtime.h"
#include "tools/lib/BMPWriter.h"

#include <thread>

namespace efx {
namespace {

using port::bm3::Runtime;

// Files are written to a temporary folder, loaded through the adapter, and the results compared by
// pointer, which shows whether a second request got the same object or a new one. Where content
// matters, BoundTexel binds the texture and reads one texel, so a changed file shows as a changed
// colour. The Runtime registries are looked into under the same folder-plus-name key, to see what
// is cached at that moment. Objects live as long as a test holds them, so the places where a
// pointer is reset or kept are part of what is tested.
class BMCacheTest : public EffectFixture {
protected:
    // The first texel of the texture a handle binds, 0 when it binds none.
    static std::uint32_t BoundTexel(port::bm3::texture::HandleBase& handle) {
        // Stage 0 is emptied first; otherwise a handle that binds nothing would leave the previous
        // texture there and its texel would be reported as this handle's.
        Runtime::BindTexture(0, nullptr);
        handle.Bind(0);
        IDirect3DTexture9* t = Runtime::BoundTexture(0);
        if (!t) return 0;
        D3DLOCKED_RECT locked{};
        if (FAILED(t->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) return 0;
        // Copied out before the unlock, as the locked pointer is not valid after it.
        std::uint32_t texel = *static_cast<const std::uint32_t*>(locked.pBits);
        t->UnlockRect(0);
        return texel;
    }
    std::u16string Folder(const std::string& sub) {
        std::u16string out;
        for (char c : dir.File(sub))
            out.push_back(char16_t(static_cast<unsigned char>(c)));
        // The slash belongs to the folder because folder and name are joined as they stand to make
        // the cache key.
        return out + u"/";
    }
};

TEST_F(BMCacheTest, TexturesAreSharedWhileHeldAndLoadedAgainAfterRelease) {
    auto adapter = MakeAdapter();
    std::filesystem::create_directories(dir.File("a"));
    std::filesystem::create_directories(dir.File("b"));
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("a/t.png"), SolidPng(0xFF0000)));
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("b/t.png"), SolidPng(0x0000FF)));

    auto first = adapter->CreateTexture(Folder("a"), u"t");
    ASSERT_TRUE(first);
    // SolidPng is given red, green and blue; the texel read back has full alpha on top.
    EXPECT_EQ(BoundTexel(*first), 0xFFFF0000u);
    EXPECT_EQ(adapter->CreateTexture(Folder("a"), u"t"), first);
    // Find gives a plain pointer and takes no share in the object, so this look doesn't keep the
    // texture alive for the release below.
    EXPECT_EQ(Runtime::Textures()->Find(Folder("a") + u"t"), first.get());
    // The same name in another folder is another texture.
    auto other = adapter->CreateTexture(Folder("b"), u"t");
    ASSERT_TRUE(other);
    EXPECT_NE(other, first);
    EXPECT_EQ(BoundTexel(*other), 0xFF0000FFu);

    // Let go, change the file: the next request reads it again.
    first.reset();
    EXPECT_EQ(Runtime::Textures()->Find(Folder("a") + u"t"), nullptr);
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("a/t.png"), SolidPng(0x00FF00)));
    auto again = adapter->CreateTexture(Folder("a"), u"t");
    ASSERT_TRUE(again);
    // Green instead of the first red proves that the file was read again and not served from the
    // cache.
    EXPECT_EQ(BoundTexel(*again), 0xFF00FF00u);
}

TEST_F(BMCacheTest, TexturesFallBackThroughTheirExtensionsToAnEmptyEntry) {
    auto adapter = MakeAdapter();
    Tools::BmpFixture bmp;
    bmp.width = bmp.height = 2;
    bmp.bitCount = 24;
    // White has the same bytes in any channel order, so this checks that the .bmp was found and
    // decoded, not how its channels are arranged.
    bmp.pixels.assign(2 * 2 * 3, 0xFF); // white
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("fx/texture/white.bmp"), Tools::WriteBMP(bmp)));
    auto white = adapter->CreateTexture(Folder("fx/texture"), u"white");
    ASSERT_TRUE(white);
    EXPECT_EQ(BoundTexel(*white), 0xFFFFFFFFu);

    auto missing = adapter->CreateTexture(Folder("fx/texture"), u"missing");
    ASSERT_TRUE(missing) << "a missing texture still gives a handle";
    EXPECT_EQ(BoundTexel(*missing), 0u);
    // The empty entry is cached like a real one: asking again gives the same handle.
    EXPECT_EQ(adapter->CreateTexture(Folder("fx/texture"), u"missing"), missing);

    // Too long for the file layer's paths: refused.
    EXPECT_FALSE(adapter->CreateTexture(Folder("fx/texture"), std::u16string(300, u'x')));
    EXPECT_FALSE(adapter->LoadBinaryByName(Folder("fx/bmsln"), std::u16string(300, u'x')));
}

TEST_F(BMCacheTest, BinariesResolveTheirResourcesBesideTheirFolder) {
    auto adapter = MakeAdapter();
    // The binaries lie in fx/bmsln. Their textures are looked for in fx/texture, and models
    // together with model textures in fx/model, all beside the binary's own folder.
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("fx/texture/glow.png"), SolidPng(0xFFFFFF)));
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("fx/model/skin.png"), SolidPng(0x808080)));
    std::vector<std::uint8_t> model = Tools::BuildModelImage({1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("fx/model/rock.m3r"), model));
    WriteBinary("kid", Particles(1, 1, 1, 5));

    Tools::EffectBinaryWriter w = Particles(1, 1, 1, 5);
    w.AddTexture(u"glow");
    w.AddTexture(u"nothing");
    w.AddModelTexture(u"skin");
    w.AddModel(u"rock");
    w.AddModel(u"absent");
    w.AddChild(u"kid");
    w.AddChild(u"orphan");
    auto loaded = adapter->LoadBinary(WriteBinary("parent", w));
    ASSERT_TRUE(loaded);
    auto* binary = static_cast<Tarn::BMBinary*>(loaded.get());

    // Model textures follow the plain ones in a single list, so skin is at index 2, after glow and
    // the missing entry.
    ASSERT_EQ(binary->Textures().size(), 3u);
    EXPECT_EQ(BoundTexel(*binary->Textures()[0]), 0xFFFFFFFFu);
    ASSERT_TRUE(binary->Textures()[1]); // missing file: an empty entry
    EXPECT_EQ(BoundTexel(*binary->Textures()[1]), 0u);
    EXPECT_EQ(BoundTexel(*binary->Textures()[2]), 0xFF808080u);

    ASSERT_EQ(binary->Models().size(), 2u);
    ASSERT_TRUE(binary->Models()[0]);
    // A missing model leaves a null pointer at its index, where a missing texture leaves an empty
    // handle; code that walks these lists has to test for it. The positions are kept either way.
    EXPECT_FALSE(binary->Models()[1]);
    const auto& rock = *binary->Models()[0];
    ASSERT_EQ(rock.ImageSize(), model.size());
    EXPECT_TRUE(rock.HasDeviceResources());
    // The bytes are kept as they are, but for the state bit.
    EXPECT_EQ(std::vector<std::uint8_t>(rock.Image() + 10, rock.Image() + rock.ImageSize()),
              std::vector<std::uint8_t>(model.begin() + 10, model.end()));
    // A request by name finds the object the binary loaded, so both routes use the same key.
    EXPECT_EQ(adapter->CreateModel(Folder("fx/model"), u"rock"), binary->Models()[0]);
    EXPECT_EQ(Runtime::Models()->Find(Folder("fx/model") + u"rock"), binary->Models()[0].get());

    ASSERT_EQ(binary->Children().size(), 2u);
    ASSERT_TRUE(binary->Children()[0]);
    // The child that has no file keeps its place as null, so the indices of the others don't
    // shift.
    EXPECT_FALSE(binary->Children()[1]);
    EXPECT_EQ(adapter->LoadBinaryByName(Folder("fx/bmsln"), u"kid"), binary->Children()[0]);
    EXPECT_NE(Runtime::Binaries()->Find(Folder("fx/bmsln") + u"kid"), nullptr);

    // Short model files have no state byte: refused, and nothing is cached.
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("fx/model/tiny.m3r"), {1, 2, 3}));
    EXPECT_FALSE(adapter->CreateModel(Folder("fx/model"), u"tiny"));
}

TEST_F(BMCacheTest, BinariesAmongTheirOwnChildrenLoadWithThatChildEmpty) {
    auto adapter = MakeAdapter();
    // Itself directly, and a ring of two.
    Tools::EffectBinaryWriter self = Particles(1, 1, 1, 5);
    // The kid comes first, to show that the load goes on normally around the reference to itself.
    self.AddChild(u"kid");
    self.AddChild(u"self");
    WriteBinary("self", self);
    WriteBinary("kid", Particles(2, 2, 1, 5));
    Tools::EffectBinaryWriter ping = Particles(1, 1, 1, 5), pong = Particles(1, 1, 1, 5);
    ping.AddChild(u"pong");
    pong.AddChild(u"ping");
    WriteBinary("ping", ping);
    WriteBinary("pong", pong);

    // Loaded by name, since a child is named and not given by path: the name is what lets the
    // loader meet the binary again while it is still being read.
    auto loaded = adapter->LoadBinaryByName(Folder("fx/bmsln"), u"self");
    ASSERT_TRUE(loaded);
    const auto& children = static_cast<Tarn::BMBinary*>(loaded.get())->Children();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_TRUE(children[0]);
    // The reference back to a binary still being loaded is left null, which ends the recursion and
    // avoids an ownership cycle.
    EXPECT_FALSE(children[1]);
    EXPECT_TRUE(adapter->CreateEffect(loaded));
    // Read by its path it is another object, whose child of that name is the one above.
    auto byPath = adapter->LoadBinary(dir.File("fx/bmsln/self.bmb"));
    ASSERT_TRUE(byPath);
    // The by-name object is complete and still held by now, so here the child is filled in.
    EXPECT_EQ(static_cast<Tarn::BMBinary*>(byPath.get())->Children()[1], loaded);

    auto first = adapter->LoadBinaryByName(Folder("fx/bmsln"), u"ping");
    ASSERT_TRUE(first);
    const auto& ring = static_cast<Tarn::BMBinary*>(first.get())->Children();
    ASSERT_EQ(ring.size(), 1u);
    ASSERT_TRUE(ring[0]);
    const auto& back = static_cast<Tarn::BMBinary*>(ring[0].get())->Children();
    ASSERT_EQ(back.size(), 1u);
    // The ring is cut at its second step: ping holds pong, and pong's place for ping is null.
    // Starting from pong would cut it at the other end.
    EXPECT_FALSE(back[0]);
}

TEST_F(BMCacheTest, BaseFolderIsTheFolderAboveTheBinarysFolder) {
    // The file name and the folder around it are cut off. Separators inside what remains stay as
    // they were, but the closing one is a forward slash, as in data\chara/. With fewer than two
    // folders there is nothing left and the base is empty.
    struct Case {
        const char* path;
        const char* base;
    } cases[] = {
        {"F/bmsln/x.bmb", "F/"},
        {"data/chara/bmsln/x.bmb", "data/chara/"},
        {"data\\chara\\bmsln\\x.bmb", "data\\chara/"},
        {"bmsln/x.bmb", ""},
        {"x.bmb", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Tarn::BMBinary::BaseFolder(c.path), c.base) << c.path;
}

TEST_F(BMCacheTest, BinariesByPathAreSharedWhileHeldAndReadAgainAfterRelease) {
    auto adapter = MakeAdapter();
    std::string path = WriteBinary("swap", Particles(1, 1, 1, 5));
    auto first = adapter->LoadBinary(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(adapter->LoadBinary(path), first);
    // Taken as a number before the release, because the image goes away with the binary.
    std::size_t size = static_cast<Tarn::BMBinary*>(first.get())->Image().size();
    first.reset();

    Tools::EffectBinaryWriter bigger = Particles(1, 1, 1, 5);
    bigger.AddEmitter(Tools::EffectBinaryWriter::DefaultEmitter());
    WriteBinary("swap", bigger);
    auto second = adapter->LoadBinary(path);
    ASSERT_TRUE(second);
    // One more emitter must make the image longer by exactly one record, which tells the new file
    // from the old one.
    EXPECT_EQ(static_cast<Tarn::BMBinary*>(second.get())->Image().size(),
              size + sizeof(port::bm3::EmitterRecord));
}

TEST_F(BMCacheTest, LoadsFromSeveralThreadsShareOneObjectPerName) {
    auto adapter = MakeAdapter();
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("fx/texture/glow.png"), SolidPng(0xFFFFFF)));
    Tools::EffectBinaryWriter w = Particles(1, 1, 1, 5);
    w.AddTexture(u"glow");
    std::string path = WriteBinary("shared", w);
    std::shared_ptr<Tarn::IBMBinary> got[4];
    std::shared_ptr<port::bm3::texture::HandleBase> tex[4];
    std::vector<std::thread> loaders;
    for (int i = 0; i < 4; ++i)
        loaders.emplace_back([&, i] {
            // Each thread writes its own element, so the results need no lock. The index is
            // captured by value because the loop moves on while the thread runs.
            got[i] = adapter->LoadBinary(path);
            tex[i] = adapter->CreateTexture(Folder("fx/texture"), u"glow");
        });
    // Joined before anything is compared; until then the arrays are still being written.
    for (auto& t : loaders)
        t.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(got[i]);
        EXPECT_EQ(got[i], got[0]);
        EXPECT_EQ(tex[i], tex[0]);
    }
    // The texture reached through the binary and the one asked for directly are one object, even
    // with both requests racing.
    EXPECT_EQ(static_cast<Tarn::BMBinary*>(got[0].get())->Textures()[0], tex[0]);
}

} // namespace
} // namespace efx
