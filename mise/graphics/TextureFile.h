#pragma once
// Pictures of 32-bit pixels (B, G, R, A in memory, top row first) written as image files.
#include <cstdint>
#include <vector>

namespace Mise {

enum D3DXIMAGE_FILEFORMAT : int {
    D3DXIFF_BMP = 0,
    D3DXIFF_JPG = 1,
    D3DXIFF_TGA = 2,
    D3DXIFF_PNG = 3,
};

struct TexturePicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra; // width * 4 bytes a row, top row first
};

// Each writer answers false, and leaves whatever was under path as it was, when the picture
// cannot be encoded or the file cannot be written whole.
// 32-bit BMP, rows bottom-up, pixels copied as they are.
bool WriteBmpFile(const char* path, const TexturePicture& picture);
bool WriteJpegFile(const char* path, const TexturePicture& picture, int quality);
bool WritePngFile(const char* path, const TexturePicture& picture);

} // namespace Mise
