// The script class of the player: its methods, properties and script-only natives, with the
// fixed texts of their errors.
#include "tests/mise/player/PlayerFixtures.h"

namespace PlayerTest {
namespace {

// The PlayerScript tests count on these values. marginLeft and resolutionMs are read back through
// the script properties, image id 1 makes the next resource id 2, and the order parent, kid, other
// is where the expected layer lists start. kid is a child of parent while other has no parent, so
// placing under a parent can be told apart from placing at the end.
const char* const Doc = R"(document stName=doc marginLeft=7 resolutionMs=16
resource ImageResource resourceID=1 stName=img
layer stName=parent layerID=1 resourceID=1
key activeLength=50
layer stName=kid layerID=2 parentID=1
layer stName=other layerID=3
)";

class PlayerScript : public VMFixture {
protected:
    // What the staged layers are called, in list order.
    std::vector<std::string> Order(Mise::Player& player) {
        std::vector<std::string> names;
        // GetStagedDocument is null until a stage has succeeded, so call this only after Stage or
        // BeginStage.
        for (const auto& layer : player.GetStagedDocument()->layers) names.push_back(layer->stName);
        return names;
    }
};

// One stage serves all the rows, since a refused call leaves env.pl usable for the next one.
TEST_F(PlayerScript, MisuseRaisesItsFixedText) {
    Stage(Doc);
    struct Case {
        const char* call;
        const char* error;
    } cases[] = {
        {"env.pl.BitBlt(0, 0, 1, 1, env.resource.img, 0, 0, 1)", "Invalid arguments."},
        {"env.pl.Blit(0, 0, 1, 1, env.resource.img, 0, 0, 1, 1.0, 2)", "Invalid arguments."},
        {"env.pl.BitBlt(0, 0, 1, 1, 5, 0, 0, 1, 1.0)", "Faild to BitBlt. Invalid args."},
        {"env.pl.Blit(0, 0, 1, 1, null, 0, 0, 1, 1.0)", "Faild to BitBlt. Invalid args."},
        {"env.pl.BitBltPS(0, 0, 1, 1, \"x\", 0, 0, 1)", "Faild to BitBlt. Invalid args."},
        {"env.pl.StretchBlt(0, 0, 1, 1, [], 0, 0, 1, 1)", "Faild to BitBlt. Invalid args."},
        {"env.pl.BlitRotate(1, 2)", "Invalid arguments."},
        {"env.pl.BlitScale(1, 2, 3)", "Invalid arguments."},
        {"env.pl.BlitTranslate(1)", "Invalid arguments."},
        {"env.pl.SetBlend(1)", "Invalid arguments."},
        {"env.pl.SetBltOrder()", "Invalid arguments."},
        // `this` must be a player.
        {"env.pl.BlitTranslate.call(env, 1, 2)", "Invalid arguments."},
        {"env.pl.CreateLayer(\"\", \"x\", 0)", "Faild to create layer. Invalid arguments."},
        {"env.pl.CreateResource()", "Faild to create resource. Invalid arguments."},
        {"env.pl.CreateResource(\"ImageResource\", 1)",
         "Faild to create resource. Invalid arguments."},
        {"env.pl.SetCurrentTime()", "wrong number of parameters"},
        {"env.pl.DrawLine(1, 2, 3, 4)", "wrong number of parameters"},
        {"env.pl.DeleteLayer()", "wrong number of parameters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // Run gives back an empty string when the script succeeds. A call that is wrongly accepted
        // therefore fails the search below too, because the fixed text is not found in "".
        const std::string error = Run(std::string(c.call) + ";");
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // Accepted: a source that is an instance but not a picture queues nothing, without error.
    EXPECT_EQ(Run("env.pl.BitBlt(0, 0, 1, 1, env.parent, 0, 0, 1, 1.0);"
                  "env.pl.SetBltOrder(3); env.pl.DrawLine(1, 2, 3, 4, 5);"
                  "assert(env.pl.DrawLine(1, 2, 3, 4, 5) == null);"),
              "");
    // No Update runs in between, so this also shows that none of the refused calls above left a
    // record in the player's queue.
    EXPECT_TRUE(played.back()->player->GetShapeQueue().PendingRecords().empty());
}

// The steps build on one another: each expected list is the previous one with the new layers put
// in, so moving or dropping a step changes the indices in those after it.
TEST_F(PlayerScript, CreateLayerPlacesAndNames) {
    Mise::Player& player = Stage(Doc);
    EXPECT_EQ(Run("::bg <- env.pl.CreateLayer(\"\", \"bg\", 0, null);"), "");
    EXPECT_EQ(Run("assert(::bg.stName == \"bg\"); assert(::bg.layout == null);"), "");
    EXPECT_EQ(Order(player), (std::vector<std::string>{"bg", "parent", "kid", "other"}));
    Mise::LayerPtr bg = player.GetLayer(0);
    // An empty class name still gives the layer its one key frame, only without a layout on it.
    EXPECT_EQ(bg->keyFrames.size(), 1u);
    EXPECT_EQ(bg->keyFrames[0]->layout, nullptr);
    // -1 stands for no parent, which is what the null last argument asked for.
    EXPECT_EQ(bg->parentID, -1);

    // Past the parent's children: right after them.
    EXPECT_EQ(Run("::late <- env.pl.CreateLayer(\"SpriteLayout\", \"late\", 99, env.parent);"
                  "assert(::late.layout != null);"),
              "");
    // Position 99 is held to the end of parent's children: late lands at index 3, behind kid and
    // before other, not at the end of the list.
    EXPECT_EQ(Order(player), (std::vector<std::string>{"bg", "parent", "kid", "late", "other"}));
    EXPECT_EQ(player.GetLayer(3)->parentID, 1);
    // Before them, and numbers that are not integers.
    EXPECT_EQ(Run("env.pl.CreateLayer(\"\", \"first\", -3, env.parent);"
                  "env.pl.CreateLayer(\"\", \"end\", 1e30, null);"),
              "");
    // -3 is held to the first place under parent, index 2. 1e30 is a float far beyond the integer
    // range and, with no parent, means the end of the list.
    EXPECT_EQ(Order(player),
              (std::vector<std::string>{"bg", "parent", "first", "kid", "late", "other", "end"}));

    // A class no binder knows, or one that is no layout: nothing, and no layer.
    const std::size_t count = Order(player).size();
    EXPECT_EQ(Run("assert(env.pl.CreateLayer(\"NoSuchLayout\", \"x\", 0, null) == null);"
                  "assert(env.pl.CreateLayer(\"ImageResource\", \"y\", 0, null) == null);"),
              "");
    // The null results alone would not show a half-made layer left in the list, so the count is
    // compared as well.
    EXPECT_EQ(Order(player).size(), count);

    // Moving: SetLayerOrder under a parent, SwapLayer, GetLayerOrder.
    EXPECT_EQ(Run("env.pl.SetLayerOrder(env.other, 0, env.parent);"
                  "assert(env.pl.GetLayerOrder(env.other) == 2);"
                  "assert(env.pl.SwapLayer(1, 2) == false);"
                  "env.pl.DeleteLayer(::bg);"
                  "assert(env.pl.GetLayerOrder(::bg) == -1);"),
              "");
    // With parent at index 1, SetLayerOrder put other at index 2 as its first child. SwapLayer(1,
    // 2) then named a parent and its own child and was refused. Deleting bg moved both up by one,
    // so other is now at index 1.
    EXPECT_EQ(player.GetLayer(1)->stName, "other");
    EXPECT_EQ(player.GetLayer(1)->parentID, 1);

    // Not staging: nothing at all.
    player.EndStage();
    // EndStage leaves the staged copy in place, so having a copy is not enough for CreateLayer:
    // the player must be staging.
    EXPECT_EQ(Run("assert(env.pl.CreateLayer(\"\", \"z\", 0, null) == null);"
                  "assert(env.pl.GetLayerOrder(env.parent) == 0);"),
              "");
}

TEST_F(PlayerScript, CreateResourceByClassName) {
    Mise::Player& player = Stage(Doc);
    EXPECT_EQ(Run("::made <- env.pl.CreateResource(\"ImageResource\");"
                  "assert(::made != null); assert(::made.stName == \"\");"
                  "assert(env.pl.CreateResource(\"Layer\") == null);"
                  "assert(env.pl.CreateResource(\"NoSuchClass\") == null);"
                  "assert(env.pl.CreateResource(\"\") == null);"),
              "");
    // This is a reference to the staged copy's own list, so the later size checks see each change
    // without fetching it again. A new stage would replace the copy and leave the reference
    // dangling.
    const auto& resources = player.GetStagedDocument()->resources;
    // Two entries, img and the made one, also prove that the three refused names added nothing. It
    // is an ASSERT because resources[1] is read next.
    ASSERT_EQ(resources.size(), 2u);
    EXPECT_EQ(resources[1]->resourceID, 2);
    EXPECT_EQ(Run("env.pl.DeleteResource(::made);"), "");
    EXPECT_EQ(resources.size(), 1u);
    // A failed texture load leaves no resource.
    EXPECT_EQ(Run("assert(env.pl.CreateResource2D(\"none.png\") == null);"), "");
    EXPECT_EQ(resources.size(), 1u);
}

// A document whose ids already reach the top of the range: no id past it is handed out, so
// nothing new is made, and what was there keeps its ids.
TEST_F(PlayerScript, NoIdIsHandedOutPastTheTopOfTheRange) {
    // 2147483647 is the largest 32-bit signed value, so one more would overflow. A layer and a
    // resource both hold it, which leaves neither kind a next id.
    Mise::Player& player = Stage(R"(document stName=top
resource ImageResource resourceID=2147483647 stName=last
layer stName=highest layerID=2147483647 resourceID=2147483647
key activeLength=50
)");
    const char* const calls[] = {
        "env.pl.CreateLayer(\"\", \"a\", 0, null)",
        "env.pl.CreateLayer(\"SpriteLayout\", \"b\", 0, env.highest)",
        "env.pl.CreateLayer2D(\"c\", true)",
        "env.pl.CreateLayerString(\"d\", false)",
        "env.pl.CreateResource(\"ImageResource\")",
        "env.pl.CreateResource2D(\"none.png\")",
        "env.pl.CreateBackbufferSnap()",
    };
    for (const char* call : calls)
        EXPECT_EQ(Run(std::string("assert(") + call + " == null);"), "") << call;
    EXPECT_EQ(Order(player), std::vector<std::string>{"highest"});
    EXPECT_EQ(player.GetLayer(0)->layerID, 2147483647);
    const auto& resources = player.GetStagedDocument()->resources;
    ASSERT_EQ(resources.size(), 1u);
    EXPECT_EQ(resources[0]->resourceID, 2147483647);
    // The refused calls must not disturb existing links either: the layer still points to the same
    // resource object.
    EXPECT_EQ(player.GetLayer(0)->resource, resources[0]);
    // Below the top, ids are given as before.
    Mise::Player& lower = Stage("document stName=lower\nlayer stName=l layerID=2147483646\n");
    // The highest id is 2147483646, so exactly one is left. The first call takes 2147483647 and
    // the second gets nothing.
    ASSERT_TRUE(lower.CreateLayer2D("next", false));
    EXPECT_EQ(lower.GetLayer(1)->layerID, 2147483647);
    EXPECT_FALSE(lower.CreateLayer2D("past", false));
    EXPECT_EQ(lower.GetStagedController()->GetLayerCount(), 2);
}

TEST_F(PlayerScript, DocumentPropertiesReachTheStagedCopy) {
    // Make is used in place of Stage because the first checks need a player that is attached but
    // not yet staging.
    Played& p = Make(Doc);
    Mise::Player& player = *p.player;
    ASSERT_EQ(player.AttachScriptEnv(env, false), 0);
    // Not staging: null, and writes are ignored.
    EXPECT_EQ(Run("assert(env.pl.marginLeft == null); env.pl.marginLeft = 9;"
                  "assert(env.pl.stName == null); assert(env.pl.visible == null);"
                  "assert(env.pl.staging == false);"),
              "");
    EXPECT_EQ(p.doc->marginLeft, 7);
    ASSERT_EQ(player.BeginStage(0), 0);
    struct Property {
        const char* name;
        const char* value;
        const char* written;
    } properties[] = {
        {"marginLeft", "7", "11"},     {"marginRight", "128", "1"}, {"marginTop", "128", "2"},
        {"marginBottom", "128", "3"},  {"offsetX", "0.0", "1.5"},   {"offsetY", "0.0", "-2.5"},
        {"visible", "true", "false"},  {"resolutionMs", "16", "33"},
        {"screenWidth", "1280", "64"}, {"screenHeight", "720", "48"},
        {"stName", "\"doc\"", "\"renamed\""}, {"templateLayerID", "-1", "3"},
    };
    // The table holds Squirrel source text, hence the quotes inside the stName values. For
    // marginLeft the loop runs "assert(env.pl.marginLeft == 7);", then "env.pl.marginLeft = 11;",
    // then the assert again with 11. Properties that Doc does not set show their defaults.
    for (const Property& prop : properties) {
        SCOPED_TRACE(prop.name);
        const std::string get = std::string("env.pl.") + prop.name;
        EXPECT_EQ(Run("assert(" + get + " == " + prop.value + ");"), "");
        EXPECT_EQ(Run(get + " = " + prop.written + ";"), "");
        EXPECT_EQ(Run("assert(" + get + " == " + prop.written + ");"), "");
    }
    // Reading the model from C++ shows that the writes reached the staged document itself, not
    // just a value the script side gives back.
    const Mise::MiseData& staged = *player.GetStagedDocument();
    EXPECT_EQ(staged.marginLeft, 11);
    EXPECT_EQ(staged.stName, "renamed");
    EXPECT_FALSE(staged.visible);
    EXPECT_EQ(staged.offsetY, -2.5f);
    // The loaded document is untouched, and time keeps its frame length.
    EXPECT_EQ(p.doc->marginLeft, 7);
    EXPECT_EQ(p.doc->stName, "doc");
    // The loop has just set resolutionMs to 33 on the copy, yet time still counts in frames of 16
    // ms: 50 / 16 is frame 3, and 3 * 16 is 48. With 33 it would be frame 1 at 33 ms.
    EXPECT_EQ(Run("assert(env.pl.SetCurrentTime(50) == 0); assert(env.pl.GetCurrentTime() == 48);"
                  "assert(env.pl.GetCurrentFrame() == 3);"),
              "");
    // Writing the flag itself is the script's business; the properties go with the stage.
    EXPECT_EQ(Run("assert(env.pl.EndStage() == 0); assert(env.pl.marginLeft == null);"
                  "assert(env.pl.IsActive() == false); assert(env.pl.BeginStage(-1) == 0);"
                  "assert(env.pl.staging); assert(env.pl.IsActive());"),
              "");
}

TEST_F(PlayerScript, PlayerBlitsFillItsOwnQueue) {
    Mise::Player& player = Stage(Doc);
    // The cast holds because Doc's only resource is an ImageResource. The staged copy owns it, so
    // the pointer is good only while that copy stays.
    auto* img = static_cast<Mise::ImageResource*>(player.GetStagedDocument()->resources[0].get());
    // A picture without a texture is refused by the queue, quietly.
    EXPECT_EQ(Run("env.pl.BitBlt(0, 0, 4, 4, env.resource.img, 0, 0, 1, 1.0);"), "");
    EXPECT_TRUE(player.GetShapeQueue().PendingRecords().empty());
    EXPECT_FALSE(img->texture);
    EXPECT_EQ(Run("env.pl.SetBlend(2, 0.5); env.pl.BlitTranslate(1, 2);"), "");
    const auto records = player.GetShapeQueue().PendingRecords();
    // The two calls leave a single record between them, and its alpha reads 1.0, not the 0.5 given
    // to SetBlend.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].alpha, 1.0f);
    EXPECT_EQ(records[0].x, 2.0f);
    // The layers' queues are their own.
    EXPECT_TRUE(player.GetLayer(0)->GetShapeQueue().PendingRecords().empty());
    // Each update starts the queue afresh.
    EXPECT_EQ(player.Update(), 0);
    EXPECT_TRUE(player.GetShapeQueue().PendingRecords().empty());
}

TEST_F(PlayerScript, AScriptThatKeptAPlayerOutlivesIt) {
    Played& p = Make(Doc);
    ASSERT_EQ(p.player->AttachScriptEnv(env, false), 0);
    EXPECT_EQ(Run("::kept <- env.pl;"), "");
    // Only the player is destroyed. The script's instance in ::kept lives on in the root table,
    // and a call on it must raise a script error rather than reach the freed player. Which error
    // is left open: Run only has to return some text.
    p.player.reset();
    EXPECT_NE(Run("::kept.GetCurrentTime();"), "");
    EXPECT_NE(Run("::kept.BlitTranslate(1, 2);"), "");
}

} // namespace
} // namespace PlayerTest
