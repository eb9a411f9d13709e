// The demo's sounds as the build writes them: effects that load as 16-bit mono waves, and music
// whose loop file sends it back to the start of its tune, after the introduction, exactly where
// the music ends.

#include "platform/sound/LoopFile.h"
#include "platform/sound/Ogg.h"
#include "platform/sound/WaveData.h"
#include "tests/app/DemoFiles.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace DemoSoundDataTestFile {

TEST(DemoSoundDataTest, EffectsLoadAndTheMusicLoopsFromItsEndBackToItsTune) {
    KST_SKIP_WITHOUT_TREES();
    const std::string folder = TestSupport::BuildTree() + "/demo/data/sound/";
    for (const char* name : {"hit.wav", "guard.wav", "round.wav"}) {
        SCOPED_TRACE(name);
        VL4::WaveData wave;
        ASSERT_TRUE(wave.Load(folder + name, nullptr));
        EXPECT_EQ(wave.format.nChannels, 1);
        EXPECT_EQ(wave.format.wBitsPerSample, 16);
        // At least a twentieth of a second.
        EXPECT_GE(wave.data.size(), std::size_t(wave.format.nAvgBytesPerSec / 20));
    }

    VL4::Ogg music;
    ASSERT_TRUE(music.Open(folder + "theme.ogg", nullptr));
    const std::int64_t total = music.PcmTotal();
    ASSERT_GT(total, std::int64_t(music.GetRate()));
    const std::string loop = AppTest::ReadText(folder + "theme.sfl");
    std::uint32_t start = 0, length = 0;
    ASSERT_TRUE(VL4::ReadLoopPoints(reinterpret_cast<const std::uint8_t*>(loop.data()),
                                    loop.size(), &start, &length));
    EXPECT_GT(start, 0u) << "the introduction plays once";
    EXPECT_GT(length, std::uint32_t(music.GetRate())) << "the tune lasts more than a second";
    EXPECT_EQ(std::int64_t(start) + std::int64_t(length), total);
}

} // namespace DemoSoundDataTestFile
