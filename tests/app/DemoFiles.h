// Files the shell's tests share: the demo package as the build packs it, its demo.ini, and the
// screenshots the shell writes.
#pragma once

#include "tests/support/JpegReader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace AppTest {

std::string ReadText(const std::string& path);

// demo/data and the build's demo data packed into folder/kst.pak with the test key, and
// folder/kst.pub beside it.
void PackDemo(const std::string& folder);

// Makes the demo end itself after the given number of updates.
void WriteDemoIni(const std::string& folder, int frames);

// Decodes a JPEG file to 0x00RRGGBB pixels; empty (and w = h = 0) when the file cannot be read.
using TestSupport::DecodeJpeg;

} // namespace AppTest
