// Image resources and their texture descriptors: the files a load tries, the image size and
// source rectangle, the stored form, clones sharing a texture, and textures as text.
#include "mise/resource/ImageResource.h"
#include "mise/resource/Base64.h"
#include "tests/mise/model/DocumentGraphics.h"
#include "tests/mise/model/ModelFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

using ModelTest::DocumentGraphics;
using TestSupport::MemoryFileIO;
using Strings = std::vector<std::string>;

// Each row is checked in both directions. "a", "ab" and "abc" show the three lengths a last group
// can have, with two, one and no padding signs. The bytes FB FF BF split into the six-bit values
// 62, 63, 62, 63, so the last row reaches both signs outside the letters and digits, + and /.
TEST(Base64, EncodesAndDecodesTheStandardAlphabet) {
    struct Case {
        std::string bytes, text;
    } cases[] = {
        {"", ""},        {"a", "YQ=="},        {"ab", "YWI="},
        {"abc", "YWJj"}, {"abcd", "YWJjZA=="}, {"\xFB\xFF\xBF", "+/+/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
        EXPECT_EQ(Mise::EncodeBase64(data, c.bytes.size()), c.text);
        std::vector<std::uint8_t> decoded = Mise::DecodeBase64(c.text);
        EXPECT_EQ(std::string(decoded.begin(), decoded.end()), c.bytes);
    }
    // 256 is 85 groups of three bytes and one byte over, so this round trip takes in each byte
    // value and also ends in a padded group.
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[std::size_t(i)] = std::uint8_t(i);
    EXPECT_EQ(Mise::DecodeBase64(Mise::EncodeBase64(all.data(), all.size())), all);
}

TEST(Base64, SkipsForeignCharactersAndStopsAtPadding) {
    struct Case {
        std::string text, bytes;
    } cases[] = {
        {"Y W\r\nJ*j", "abc"}, // outside the alphabet: skipped
        {"YQ==YWJj", "a"},     // padding ends the text
        {"YWI=Yg", "ab"},      // likewise after the third character
        {"=YQ==", "a"},        // a '=' where no padding can be is skipped
        {"YQ", "a"},           // an unpadded last group
        {"YWJjY", "abc"},      // a lone sixth bit group carries no byte
    };
    // The decoder has no error result, so a row can judge it by the bytes alone. In "YQ" the two
    // characters carry 12 bits: the first eight make "a" and the four left over are dropped, just
    // as they are with the padding written out.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::uint8_t> decoded = Mise::DecodeBase64(c.text);
        EXPECT_EQ(std::string(decoded.begin(), decoded.end()), c.bytes);
    }
}

// The list begins with the path as named, then puts .dds, .png and .bmp in place of the extension
// and ends with no extension at all. The named file can therefore stand in the list twice, as
// title/logo.png does. Backslashes come out as slashes, and a path that would leave the game
// folder gives an empty list, so nothing is tried for it.
TEST(TextureResourceInfo, TriesTheNamedFileThenOtherExtensionsInsideTheGameFolder) {
    struct Case {
        const char* stored;
        const char* base;
        Strings tried;
    } cases[] = {
        {"title/logo.png",
         "",
         {"title/logo.png", "title/logo.dds", "title/logo.png", "title/logo.bmp", "title/logo"}},
        {"title\\logo.png",
         nullptr,
         {"title/logo.png", "title/logo.dds", "title/logo.png", "title/logo.bmp", "title/logo"}},
        // Directly in the base directory the name keeps its extension.
        {"logo.png",
         "data",
         {"data/logo.png", "data/logo.png.dds", "data/logo.png.png", "data/logo.png.bmp",
          "data/logo.png"}},
        {"title/logo.png",
         "data\\",
         {"data/title/logo.png", "data/title/logo.dds", "data/title/logo.png",
          "data/title/logo.bmp", "data/title/logo"}},
        // Stored with the base directory in front.
        {"data/title/logo.png",
         "data",
         {"data/title/logo.png", "data/title/logo.dds", "data/title/logo.png",
          "data/title/logo.bmp", "data/title/logo"}},
        // A full stop before the last slash is no extension.
        {"menu.d/logo",
         "",
         {"menu.d/logo", "menu.d/logo.dds", "menu.d/logo.png", "menu.d/logo.bmp", "menu.d/logo"}},
        {"../logo.png", "", {}},
        {"logo.png", "..", {}},
        // An absolute path from the maker's machine: from its last "data" folder on.
        {"C:\\Game\\data\\title\\logo.png",
         "pics",
         {"data/title/logo.png", "data/title/logo.dds", "data/title/logo.png",
          "data/title/logo.bmp", "data/title/logo"}},
        {"C:/logo.png", "", {}},
        {"/etc/logo.png", "", {}},
        {"logo.png", "D:/data", {}},
    };
    for (const Case& c : cases) {
        // A null base cannot be appended to a std::string, so the trace gets a word for it.
        // FileCandidates is still handed the null itself, which has to give the same list as an
        // empty base.
        SCOPED_TRACE(std::string(c.stored) + " in " + (c.base ? c.base : "(null)"));
        Mise::TextureResourceInfo info;
        info.stFilePath = c.stored;
        EXPECT_EQ(info.FileCandidates(c.base), c.tried);
    }
}

class ImageResourceTest : public ::testing::Test {
protected:
    // The set-up is here and not in a constructor because ASSERT_TRUE returns from the function it
    // stands in, which a constructor does not allow. The folder is relative to the working
    // directory, and it does no harm if it exists already.
    void SetUp() override {
        ModelTest::RegisterAll();
        ASSERT_TRUE(graphics.Ok());
        std::filesystem::create_directories("title");
    }
    // An image resource held as a document holds it.
    Mise::ResourcePtr Make(const std::string& textureName) {
        auto* image = new Mise::ImageResource();
        image->stTextureName = textureName;
        // The counted pointer is taken before ReleaseSelf gives up the owner's count. The other
        // way round nothing might hold the object by the time Self is called. Afterwards the
        // returned pointer is what keeps the resource alive.
        Mise::ResourcePtr held = image->Self();
        image->ReleaseSelf();
        return held;
    }
    // The cast is unchecked, so it may be used just for resources known to be images, such as
    // those from Make and their clones. The reference is good for as long as something holds the
    // resource.
    static Mise::ImageResource& Image(const Mise::ResourcePtr& r) {
        return static_cast<Mise::ImageResource&>(*r);
    }

    // As a member of the fixture this outlives the local variables of a test body, so the textures
    // those hold are let go while the graphics still exist.
    DocumentGraphics graphics;
};

TEST_F(ImageResourceTest, LoadTriesTheFiveNamesAndStopsAtTheFirstTexture) {
    Mise::ResourcePtr r = Make("title/logo.png");
    Mise::ImageResource& image = Image(r);
    // No picture has been written by this test yet, so the load runs through the whole candidate
    // list and fails at its end. The names the backend was asked for must then equal
    // FileCandidates, in the same order.
    EXPECT_FALSE(image.LoadTexture(""));
    EXPECT_EQ(graphics.Backend().tried, image.info.FileCandidates(""));
    EXPECT_EQ(graphics.Backend().tried.size(), 5u);
    EXPECT_FALSE(image.texture);
    EXPECT_EQ(image.info.stFilePath, "title/logo.png") << "the stored path stays as it was";

    ASSERT_TRUE(DocumentGraphics::WritePicture("title/logo.bmp", 3, 2, 0xFF102030));
    // The five names of the failed load are dropped, so the next comparison sees the second load
    // alone. With just the .bmp there it stops at the fourth name, and the fifth, title/logo, is
    // not asked for.
    graphics.Backend().tried.clear();
    ASSERT_TRUE(image.LoadTexture(nullptr));
    EXPECT_EQ(graphics.Backend().tried,
              (Strings{"title/logo.png", "title/logo.dds", "title/logo.png", "title/logo.bmp"}));
    // The resource and its descriptor hold one texture cell between them after a load, and the
    // sizes and format read through either must agree.
    EXPECT_TRUE(image.texture.SharesCellWith(image.info.texture));
    EXPECT_EQ(image.image_width, 3);
    EXPECT_EQ(image.image_height, 2);
    EXPECT_EQ(image.info.GetWidth(), image.texture.width);
    EXPECT_EQ(image.info.GetHeight(), image.texture.height);
    EXPECT_EQ(image.info.format, image.texture.format);

    Mise::ResourcePtr unnamed = Make("");
    EXPECT_FALSE(Image(unnamed).LoadTexture(""));
}

// The source rectangle after a load, by how the resource came to be.
TEST_F(ImageResourceTest, SourceRectangleFollowsTheImageUnlessTheRecordSetIt) {
    ASSERT_TRUE(DocumentGraphics::WritePicture("title/logo.png", 48, 20, 0xFFFFFFFF));
    // A stored size counts as "follow the image" when both numbers are -1. In the row -1 x 32 one
    // of them is a real size, so the pair is kept as it stands, -1 included, and the 48 x 20
    // picture does not replace it.
    struct Case {
        const char* how;
        bool fromRecord;
        float storedWidth, storedHeight;
        float srcWidth, srcHeight; // after the load
        bool follows;
    } cases[] = {
        {"new", false, 0, 0, 48, 20, true},
        {"stored 64 x 32", true, 64, 32, 64, 32, false},
        {"stored -1 x -1", true, -1, -1, 48, 20, true},
        {"stored -1 x 32", true, -1, 32, -1, 32, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Mise::ResourcePtr r = Make("title/logo.png");
        Mise::ImageResource& image = Image(r);
        image.src_x = 4;
        // The record is written by a second resource with sourceFollowsImage off, because a
        // resource that follows its image saves -1 for both sizes whatever its fields hold. With
        // the flag off, the numbers of the row reach the stream unchanged.
        if (c.fromRecord) {
            Mise::ResourcePtr stored = Make("title/logo.png");
            Image(stored).sourceFollowsImage = false;
            Image(stored).src_x = 4;
            Image(stored).src_width = c.storedWidth;
            Image(stored).src_height = c.storedHeight;
            MemoryFileIO io(ModelTest::Saved(Image(stored)));
            ASSERT_TRUE(image.Load(&io, 1));
            EXPECT_FALSE(image.neverLoaded);
        }
        EXPECT_EQ(image.sourceFollowsImage, c.follows);
        ASSERT_TRUE(image.LoadTexture(""));
        // Following the image resets the corner as well as the size: the 4 set above becomes 0. A
        // rectangle taken from the record keeps its corner.
        EXPECT_EQ(image.src_x, c.follows ? 0.0f : 4.0f);
        EXPECT_EQ(image.src_width, c.srcWidth);
        EXPECT_EQ(image.src_height, c.srcHeight);
        // Released and loaded again: the same image size.
        EXPECT_TRUE(image.ReleaseTexture());
        EXPECT_FALSE(image.texture);
        EXPECT_TRUE(image.info.texture) << "the descriptor keeps its own";
        // The sizes are cleared so that the 48 and 20 found afterwards must come from the second
        // load and cannot be left over from the first.
        image.image_width = image.image_height = 0;
        ASSERT_TRUE(image.LoadTexture(""));
        EXPECT_EQ(image.image_width, 48);
        EXPECT_EQ(image.image_height, 20);
    }
}

TEST_F(ImageResourceTest, SavedSourceSizeIsMinusOneWhileItFollowsTheImage) {
    for (bool follows : {true, false}) {
        SCOPED_TRACE(follows);
        Mise::ResourcePtr r = Make("title/logo.png");
        Mise::ImageResource& image = Image(r);
        image.resourceID = 9;
        image.stName = "logo";
        image.sourceFollowsImage = follows;
        image.src_width = 30;
        image.src_height = 10;
        // The -1 is put into the record alone. With follows set, the stream carries -1 x -1 while
        // the object in memory stays at 30 x 10, so saving a document does not disturb one that is
        // in use.
        MemoryFileIO io(ModelTest::Saved(image));
        EXPECT_EQ(image.src_width, 30) << "the fields keep their values";
        EXPECT_EQ(image.src_height, 10);

        // The reader starts with an empty texture name, so the name, number and sizes compared
        // below can have come from nowhere but the record.
        Mise::ResourcePtr back = Make("");
        ASSERT_TRUE(Image(back).Load(&io, 1));
        EXPECT_EQ(Image(back).resourceID, 9);
        EXPECT_EQ(Image(back).stName, "logo");
        EXPECT_EQ(Image(back).stTextureName, "title/logo.png");
        EXPECT_EQ(Image(back).src_width, follows ? -1.0f : 30.0f);
        EXPECT_EQ(Image(back).src_height, follows ? -1.0f : 10.0f);
        EXPECT_EQ(Image(back).sourceFollowsImage, follows);
    }
    Mise::ResourcePtr r = Make("x");
    MemoryFileIO io;
    EXPECT_FALSE(Image(r).Load(&io, 2)) << "only version 1";
    EXPECT_FALSE(Image(r).Load(nullptr, 1));
    EXPECT_FALSE(Image(r).Save(nullptr));
}

// A query is answered for the object's own kind. Asking for the base class gives null even though
// the object derives from it, so a caller must name the concrete type. GetTypeName gives the text
// that Make stored as the texture name, here "x".
TEST_F(ImageResourceTest, QueryAnswersTheImageKindOnly) {
    Mise::ResourcePtr r = Make("x");
    EXPECT_EQ(Mise::QueryAs<Mise::ImageResource>(r.get()), &Image(r));
    EXPECT_EQ(Mise::QueryAs<Mise::Resource>(r.get()), nullptr);
    EXPECT_EQ(Mise::QueryAs<Mise::BaseSerializable>(r.get()), nullptr);
    EXPECT_EQ(r->GetTypeName(), "x");
    Mise::TextureResourceInfo info;
    EXPECT_EQ(Mise::QueryAs<Mise::TextureResourceInfo>(&info), &info);
    EXPECT_EQ(Mise::QueryAs<Mise::ResourceInfo>(&info), nullptr);
}

TEST_F(ImageResourceTest, AClonesFailedLoadLeavesItsSourcesTextureAlone) {
    ASSERT_TRUE(DocumentGraphics::WritePicture("title/logo.png", 8, 8, 0xFFFFFFFF));
    Mise::ResourcePtr source = Make("title/logo.png");
    ASSERT_TRUE(Image(source).LoadTexture(""));
    Image(source).resourceID = 3;
    Mise::ResourcePtr clone = source->Clone();
    ASSERT_TRUE(clone);
    clone->ReleaseSelf(); // the owner's count: this test holds the copy as a document would
    Mise::ImageResource& copy = Image(clone);
    EXPECT_EQ(copy.resourceID, 3);
    EXPECT_EQ(copy.stTextureName, "title/logo.png");
    EXPECT_TRUE(copy.texture.SharesCellWith(Image(source).texture));
    EXPECT_TRUE(copy.info.texture.SharesCellWith(Image(source).info.texture));

    // This raw pointer adds no count. It is kept to compare with, and the source itself must go on
    // holding the texture.
    Mise::IUnknown* const held = Image(source).texture.get();
    // The copy shares its source's texture cell at this point. The failed load has to let go of
    // the copy's own hold and leave the cell's contents as they are, or the source would lose its
    // picture too.
    copy.stTextureName = "title/missing.png";
    EXPECT_FALSE(copy.LoadTexture(""));
    EXPECT_FALSE(copy.texture);
    EXPECT_EQ(Image(source).texture.get(), held);
    EXPECT_EQ(Image(source).info.texture.get(), held);
}

TEST_F(ImageResourceTest, TexturesTravelAsText) {
    Mise::ResourcePtr empty = Make("");
    EXPECT_EQ(Image(empty).DumpBase64(), "") << "no texture";
    // The text is width, height, format and data with commas between. "4,4,21" ends before the
    // third comma and "4,4YWJj" has just one, so both are refused. The cast gives the list one
    // element type, since nullptr and string literals would not agree on one.
    for (const char* refused : {static_cast<const char*>(nullptr), "", "4,4,21", "4,4YWJj"}) {
        SCOPED_TRACE(refused ? refused : "(null)");
        EXPECT_FALSE(Image(empty).RestoreBase64(refused));
    }

    // A 3 x 2 picture with a different value in every byte, written through a lock.
    Mise::ResourcePtr source = Make("");
    Mise::ImageResource& image = Image(source);
    // The texture is made through the descriptor, without a load from a file, and that is enough
    // for DumpBase64 to have something to write.
    ASSERT_TRUE(image.info.CreateTexture(3, 2, port::d3d9::D3DFMT_A8R8G8B8));
    int pitch = 0;
    {
        // The braces end the life of the locked bits before the texture is dumped.
        auto bits = graphics.Backend().LockTexture(image.info.texture, 0, nullptr, 0, &pitch);
        ASSERT_TRUE(bits);
        // The whole pitch of both rows is filled, padding included. Stepping by 7 gives 1, 8, 15
        // and so on, and repeats no value within 256 bytes because 7 and 256 share no factor.
        for (int i = 0; i < pitch * 2; ++i)
            static_cast<std::uint8_t*>(bits.get())[i] = std::uint8_t(i * 7 + 1);
    }
    const std::string text = image.DumpBase64();
    const std::string head = "3,2,21,";
    // A failure stops the test here, because taking the substring after the head below would throw
    // on a shorter text.
    ASSERT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(Mise::DecodeBase64(text.substr(head.size())).size(), std::size_t(pitch) * 2)
        << "each row with its padding";

    Mise::ResourcePtr copy = Make("");
    ASSERT_TRUE(Image(copy).RestoreBase64(text.c_str()));
    EXPECT_EQ(Image(copy).image_width, 3);
    EXPECT_EQ(Image(copy).image_height, 2);
    EXPECT_EQ(Image(copy).info.format, int(port::d3d9::D3DFMT_A8R8G8B8));
    EXPECT_TRUE(Image(copy).texture.SharesCellWith(Image(copy).info.texture));
    EXPECT_EQ(Image(copy).DumpBase64(), text);

    // Fewer bytes than the texture holds fill its start; numbers read as atoi reads them.
    ASSERT_TRUE(Image(copy).RestoreBase64(" +4,4,21,YWJj"));
    {
        // The data YWJj decodes to the three bytes "abc", while 4 x 4 pixels of four bytes need
        // 64. Three bytes are compared and nothing is said of the rest.
        auto bits = graphics.Backend().LockTexture(Image(copy).texture, 0, nullptr, 0, &pitch);
        ASSERT_TRUE(bits);
        EXPECT_EQ(std::memcmp(bits.get(), "abc", 3), 0);
    }
    EXPECT_EQ(Image(copy).image_width, 4);
    // A size the device refuses still answers true, with no texture.
    EXPECT_TRUE(Image(copy).RestoreBase64("99999999999,x,21,YWJj"));
    // The 4 x 4 texture of the step before is gone as well, so the dump that follows has nothing
    // to write. The caller can't tell this case from the result and has to look at the texture.
    EXPECT_FALSE(Image(copy).texture);
    EXPECT_EQ(Image(copy).DumpBase64(), "");
}

TEST_F(ImageResourceTest, ScriptsLoadThroughEitherNameOfTheTexturePath) {
    ASSERT_TRUE(DocumentGraphics::WritePicture("title/logo.png", 5, 7, 0xFFFFFFFF));
    // The VM is declared outside the inner block, so the resource and the root table are let go
    // before it closes.
    ModelTest::ScopedVM owner;
    HSQUIRRELVM vm = owner.vm;
    {
        Mise::ResourcePtr r = Make("");
        Sqrat::RootTable root(vm);
        ASSERT_EQ(r->AddToTable(root, "image"), 0);
        // The path is set under one name and read back under the other, and both reach the same
        // member. A null from the script stands for no base directory. For the 5 x 7 picture, size
        // is 5 * 100 + 7 = 507, which shows both sides in one number.
        EXPECT_EQ(ModelTest::RunScript(vm, "image.st_texture_path = \"title/logo.png\";"
                                           "loaded <- image.LoadTexture(null);"
                                           "size <- image.image_width * 100 + image.image_height;"
                                           "name <- image.stTextureName;"
                                           "image.resourceID = image.resourceID + 13;"),
                  "");
        EXPECT_TRUE(root.GetSlot("loaded").Cast<bool>());
        EXPECT_EQ(root.GetSlot("size").Cast<int>(), 507);
        EXPECT_EQ(root.GetSlot("name").Cast<std::string>(), "title/logo.png");
        // A new resource has the number -1, so adding 13 gives 12. The script both reads and
        // writes the member here.
        EXPECT_EQ(r->resourceID, 12) << "a member of the base class";
        EXPECT_EQ(r->RegisterClass(nullptr), port::d3d9::E_INVALIDARG);
    }
}

} // namespace
