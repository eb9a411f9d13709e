/*
 * Checks how a volume set on nested VolumeController groups reaches the players below them.
 * Volumes multiply on the way down, so the tests set levels on groups, then read the resulting
 * factor and the attenuation left in a player's sound buffer. Fades are driven by hand: a test
 * moves rig.now forward and calls rig.sound->Update(), and the volume changes in that call.
 */
#include "SoundRig.h"

#include "platform/sound/SoundPlayer.h"
#include "platform/sound/StreamingSoundPlayer.h"
#include "platform/sound/VolumeController.h"

#include <gtest/gtest.h>

#include <limits>

using namespace sound_test;
using VL4::VolumeController;

namespace {

// An effect player on a real buffer, so its attenuation can be read back.
struct Effect {
    std::shared_ptr<VL4::SoundPlayer> player = std::make_shared<VL4::SoundPlayer>();
    // Effects that share a TempDir write the same fx.wav, with the same 64 zero bytes. Failure is
    // reported with EXPECT_TRUE because the ASSERT macros cannot be used in a constructor.
    Effect(Rig& rig, const TempDir& dir) {
        const auto path =
            dir.Write("fx.wav", kst::tools::WriteRiffWave(port::sound::MakePcmFormat(22050, 1),
                                                          kst::tools::Bytes(64, 0)));
        EXPECT_TRUE(player->Open(rig.sound, path, nullptr));
    }
    std::int32_t Attenuation() const {
        // Starts at 1, above the 0 of full volume, so a GetVolume that stores nothing cannot match
        // an expected attenuation.
        std::int32_t mB = 1;
        player->GetHolder()->Get()->GetVolume(&mB);
        return mB;
    }
};

} // namespace

// Each halving costs 1000 units of attenuation: 0.5 in master times 0.5 in group leaves 0.25, two
// halvings, hence -2000. GetVolume returns this product, not the value last passed to SetVolume.
TEST(VolumeController, NestedGroupsMultiplyDownToThePlayer) {
    Rig rig;
    TempDir dir;
    Effect effect(rig, dir);
    auto master = std::make_shared<VolumeController>(rig.sound);
    auto group = std::make_shared<VolumeController>(rig.sound);
    ASSERT_TRUE(master->Add(group));
    ASSERT_TRUE(group->Add(effect.player));
    master->SetVolume(0.5f);
    group->SetVolume(0.5f);
    EXPECT_FLOAT_EQ(group->GetVolume(), 0.25f);
    EXPECT_FLOAT_EQ(effect.player->GetVolume(), 0.25f);
    EXPECT_EQ(effect.Attenuation(), -2000);

    // A member joins at the group's current level.
    Effect late(rig, dir);
    group->Add(late.player);
    EXPECT_EQ(late.Attenuation(), -2000);

    // A volume that is not a number reads as full volume, in a group and in a player.
    group->SetVolume(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(group->GetVolume(), 0.5f);
    EXPECT_EQ(effect.Attenuation(), -1000);
    effect.player->SetVolume(std::numeric_limits<float>::quiet_NaN());
    group->SetVolume(1.0f);
    EXPECT_FLOAT_EQ(effect.player->GetVolume(), 0.5f);
    EXPECT_EQ(effect.Attenuation(), -1000);
}

TEST(VolumeController, DestroyedMembersArePruned) {
    Rig rig;
    TempDir dir;
    auto group = std::make_shared<VolumeController>(rig.sound);
    Effect kept(rig, dir);
    {
        // This player dies with the block although it was added to the group, so the next
        // SetVolume must pass over it and still reach kept.
        Effect gone(rig, dir);
        group->Add(gone.player);
        group->Add(kept.player);
        EXPECT_EQ(group->GetMemberCount(), 2u);
    }
    group->SetVolume(0.5f);
    EXPECT_EQ(group->GetMemberCount(), 1u);
    EXPECT_EQ(kept.Attenuation(), -1000);
}

TEST(VolumeController, GroupsCannotContainThemselves) {
    Rig rig;
    auto a = std::make_shared<VolumeController>(rig.sound);
    auto b = std::make_shared<VolumeController>(rig.sound);
    auto c = std::make_shared<VolumeController>(rig.sound);
    EXPECT_FALSE(a->Add(a));
    EXPECT_TRUE(a->Add(b));
    EXPECT_TRUE(b->Add(c));
    // a holds b and b holds c, so refusing this needs a check across levels, not just of direct
    // members.
    EXPECT_FALSE(c->Add(a));
    EXPECT_FALSE(c->Add(b));
    EXPECT_FALSE(a->Add(nullptr));
    a->SetVolume(0.5f); // ends; a cycle would recurse for ever
    EXPECT_FLOAT_EQ(c->GetVolume(), 0.5f);
}

TEST(VolumeController, FadesFollowTheInjectedClock) {
    Rig rig;
    TempDir dir;
    Effect effect(rig, dir);
    auto group = std::make_shared<VolumeController>(rig.sound);
    group->Add(effect.player);

    struct Step {
        int ms;
        float volume;
    };
    // curve is an exponent on the elapsed share of time: progress is (t / 1000) ^ curve. Fading
    // from 1 to 0, curve 2 at 500 ms gives 1 - 0.25 = 0.75, and curve 0.5 at 250 ms gives 1 - 0.5
    // = 0.5.
    struct Case {
        float curve;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {1.0f, {{0, 1.0f}, {250, 0.75f}, {500, 0.5f}, {999, 0.001f}, {1000, 0.0f}}},
        {2.0f, {{500, 0.75f}, {900, 0.19f}, {1000, 0.0f}}},
        {0.5f, {{250, 0.5f}, {1000, 0.0f}}},
    };
    for (const Case& c : cases) {
        // Back to full volume, since the previous case ended at 0. The clock is not rewound, so
        // the steps count from start.
        group->SetVolume(1.0f);
        const auto start = rig.now;
        group->Fade(0.0f, c.curve, 1000);
        for (const Step& s : c.steps) {
            rig.now = start + std::chrono::milliseconds(s.ms);
            rig.sound->Update();
            EXPECT_NEAR(group->GetVolume(), s.volume, 1e-5) << c.curve << " at " << s.ms;
            EXPECT_EQ(effect.Attenuation(), VL4::VolumeToAttenuation(group->GetVolume()));
        }
        EXPECT_TRUE(rig.sound->GetUpdateSignal().empty()) << c.curve;
    }

    // A new fade replaces the running one where it stands; zero time lands at the next pass.
    group->SetVolume(1.0f);
    group->Fade(0.0f, 1.0f, 1000);
    rig.now += std::chrono::milliseconds(500);
    rig.sound->Update();
    group->Fade(0.8f, 1.0f, 0);
    EXPECT_FLOAT_EQ(group->GetVolume(), 0.5f);
    rig.sound->Update();
    EXPECT_FLOAT_EQ(group->GetVolume(), 0.8f);
    EXPECT_TRUE(rig.sound->GetUpdateSignal().empty());

    // Destroying the group ends its fade.
    group->Fade(0.0f, 1.0f, 1000);
    EXPECT_FALSE(rig.sound->GetUpdateSignal().empty());
    group.reset();
    rig.sound->Update();
    EXPECT_TRUE(rig.sound->GetUpdateSignal().empty());
}

TEST(VolumeController, FadingTheMasterFadesTheMusic) {
    Rig rig(22050);
    auto master = std::make_shared<VolumeController>(rig.sound);
    auto music = std::make_shared<VolumeController>(rig.sound);
    auto player = std::make_shared<VL4::StreamingSoundPlayer>();
    ASSERT_TRUE(player->Open(rig.sound,
                             std::make_unique<VL4::MemorySoundStream>(kst::tools::WriteOggVorbis(
                                 ToneSegments(22050, 1, {22050}, {440}), 1, 22050)),
                             nullptr, true));
    master->Add(music);
    music->Add(player);
    music->SetVolume(0.5f);
    // Halfway through, master stands at 0.5, and times the 0.5 of music that gives 0.25 at the
    // player. The fade passes through a group that keeps its own level.
    master->Fade(0.0f, 1.0f, 1000);
    rig.now += std::chrono::milliseconds(500);
    rig.sound->Update();
    std::int32_t mB;
    player->GetHolder()->Get()->GetVolume(&mB);
    EXPECT_FLOAT_EQ(player->GetVolume(), 0.25f);
    EXPECT_EQ(mB, -2000);
}
