// Files the shell's tests share: the demo package as the build packs it, its demo.ini, and the
// screenshots the shell writes.
#pragma once

#include "tests/support/JpegReader.h"
#include "tests/support/TempDir.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace AppTest {

using TestSupport::ReadText;

// The lines of a text, without their line breaks (a last line without one counts too).
std::vector<std::string> LinesOf(const std::string& text);

// demo/data and the build's demo data packed into folder/kst.pak with the test key, and
// folder/kst.pub beside it. `changes` replaces the bytes of the entries it names, or leaves
// them out where it holds no bytes.
void PackDemo(const std::string& folder,
              const std::map<std::string, std::optional<std::string>>& changes = {});

// Makes the demo end itself after the given number of match frames; `more` holds further lines
// of its [demo] section ("key=value\r\n" each). The title is left out unless `more` sets
// title=N.
void WriteDemoIni(const std::string& folder, int frames, const std::string& more = "");

// Every file below folder with its bytes, and every folder (as "name/"); a link or anything else
// that is not a regular file reads "(not a regular file)". The program and its package, which no
// script may write, stand by their size.
std::map<std::string, std::string> FolderContents(const std::string& folder);

// The game number the demo's replays carry.
constexpr std::uint32_t kDemoReplayGame = 44;

// Input state words of replays: directions and the fighters' two buttons.
enum DemoInput : std::uint16_t {
    kLeft = 1 << 0,
    kRight = 1 << 1,
    kUp = 1 << 2,
    kAttack = 1 << 4,
    kGuard = 1 << 5,
};

// `count` words of one fighter that change every `every` frames to one of `choices`, picked by a
// generator seeded with `seed`: the same moves for the same seed.
std::vector<std::uint16_t> DemoMoves(std::uint32_t seed, int count, int every,
                                     const std::vector<std::uint16_t>& choices);

// A replay of the demo at folder/name: one word an update for each fighter, and the header
// blob `header` (none: an empty header, which scripts read as an empty table).
void WriteDemoReplay(const std::string& folder, const std::string& name,
                     const std::vector<std::uint16_t>& first,
                     const std::vector<std::uint16_t>& second,
                     const std::vector<std::uint8_t>& header = {});

// One line of the demo's hash file: the update, its state hash, both fighters' health, the
// updates left in the round, the winner (-1 while the round is on, 2 for a draw) and the effects
// of blows started so far.
struct DemoHashLine {
    int frame = 0;
    std::string hash;
    int health[2] = {};
    int timer = 0;
    int winner = 0;
    int effects = 0;
};

// The lines of a hash file; a line that does not read ends the list.
std::vector<DemoHashLine> ReadDemoHashes(const std::string& path);

// Decodes a JPEG file to 0x00RRGGBB pixels; empty (and w = h = 0) when the file cannot be read.
using TestSupport::DecodeJpeg;

// The largest difference between the red, green or blue channels of two 0x00RRGGBB pixels.
int ColourDistance(std::uint32_t a, std::uint32_t b);

// Lit pixels of a region of a picture `width` pixels wide: those within tolerance of the colour.
int CountNear(const std::vector<std::uint32_t>& picture, int width, int left, int top, int right,
              int bottom, std::uint32_t rgb, int tolerance);

} // namespace AppTest
