// Drawer order within a slot, hiding, clearing, and connections that go with their owners.
#include "engine/render/CommandSlot.h"
#include "engine/render/Filter.h"
#include "engine/render/RenderTarget.h"
#include "engine/render/RendererSprite.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Tarn::Renderer::CommandSlot;
// Null is enough because these tests only count and run connections and read no pixels.
VL4::IGraphics* const kNoGraphics = nullptr;

TEST(CommandSlot, GroupsAscendTiesKeepConnectionOrder) {
    auto slot = std::make_shared<CommandSlot>();
    std::string log;
    slot->Connect(5, [&] { log += "a"; });
    slot->Connect(1, [&] { log += "b"; });
    slot->Connect(5, [&] { log += "c"; });
    slot->Connect(-3, [&] { log += "d"; });
    slot->Execute();
    // The groups run as -3, 1, 5, 5, so a negative group comes before the others, and "a" precedes
    // "c" because it was connected first.
    EXPECT_EQ("dbac", log);
    // A second run gives the same order again, so executing neither consumes nor reorders the
    // drawers.
    slot->Execute();
    EXPECT_EQ("dbacdbac", log);
}

TEST(CommandSlot, HiddenSlotKeepsItsDrawersAndClearDropsThem) {
    auto slot = std::make_shared<CommandSlot>();
    int runs = 0;
    slot->Connect(0, [&] { ++runs; });
    slot->Show(false);
    slot->Execute();
    EXPECT_EQ(0, runs);
    // Hiding only skips execution; the connection is still counted.
    EXPECT_EQ(1u, slot->DrawerCount());
    slot->Show(true);
    slot->Execute();
    EXPECT_EQ(1, runs);
    slot->Clear();
    slot->Execute();
    EXPECT_EQ(1, runs);
    // Adding 10 tells the new drawer from the old one: 1 + 10 = 11, while a surviving old drawer
    // would make it 12.
    slot->Connect(0, [&] { runs += 10; });
    slot->Execute();
    EXPECT_EQ(11, runs);
}

TEST(CommandSlot, DrawersDisconnectWhenTheirObjectGoesOrReconnects) {
    auto slot = std::make_shared<CommandSlot>();
    auto other = std::make_shared<CommandSlot>();
    {
        // These live in an inner scope so that they are destroyed while both slots still exist and
        // can be counted afterwards.
        Tarn::Renderer::RenderTarget target(kNoGraphics);
        Tarn::Renderer::Sprite sprite(kNoGraphics);
        Tarn::Renderer::Filter filter(kNoGraphics);
        target.ConnectRenderSlot(slot.get(), 0, true);
        target.ConnectRenderSlot(slot.get(), 9, false);
        sprite.ConnectRenderSlot(slot.get(), 1);
        filter.ConnectRenderSlot(slot.get(), 2);
        EXPECT_EQ(4u, slot->DrawerCount());
        // A second connection replaces the first (for a target: per begin/end side).
        sprite.ConnectRenderSlot(other.get(), 1);
        target.ConnectRenderSlot(other.get(), 0, true);
        // The slot keeps the target's end side and the filter; the other slot now has the sprite
        // and the target's begin side.
        EXPECT_EQ(2u, slot->DrawerCount());
        EXPECT_EQ(2u, other->DrawerCount());
        slot->Execute(); // drawers without graphics draw nothing and do not crash
        other->Execute();
    }
    EXPECT_EQ(0u, slot->DrawerCount());
    EXPECT_EQ(0u, other->DrawerCount());
}

TEST(CommandSlot, ADestroyedSlotLeavesConnectionsDisconnected) {
    Tarn::Renderer::Sprite sprite(kNoGraphics);
    {
        // This is the slot's only owner, so it dies at the brace while the sprite still holds its
        // connection.
        auto slot = std::make_shared<CommandSlot>();
        sprite.ConnectRenderSlot(slot.get(), 1);
    }
    // Reconnecting after the slot went must not touch it.
    auto slot = std::make_shared<CommandSlot>();
    sprite.ConnectRenderSlot(slot.get(), 1);
    EXPECT_EQ(1u, slot->DrawerCount());
}

} // namespace
