#pragma once
// Pixel formats of the device: sizes, pitches and conversion to the one layout the GL side
// samples (B, G, R, A bytes). Block-compressed formats are decoded here, in software, where
// the driver has no S3TC formats of its own.
#include "port/d3d9/D3D9Types.h"

#include <cstddef>

namespace port::d3d9 {

bool IsTextureFormat(D3DFORMAT f);   // formats a texture or a plain surface may have
bool IsBlockCompressed(D3DFORMAT f); // DXT1 to DXT5
bool IsDepthFormat(D3DFORMAT f);     // D24S8 (and the depth formats we accept for it)
UINT BytesPerBlock(D3DFORMAT f);     // 8 or 16 for DXT, bytes per pixel otherwise
// Bytes from one row (of pixels, or of 4x4 blocks) to the next; 0 for an unknown format.
UINT RowPitch(D3DFORMAT f, UINT width);
// Rows of pixels, or rows of blocks, in a level of that height.
UINT RowCount(D3DFORMAT f, UINT height);
// Bytes of a whole level; 0 when unknown or when the size overflows.
std::size_t LevelBytes(D3DFORMAT f, UINT width, UINT height);

// Writes width x height pixels as B, G, R, A bytes (4 per pixel, tightly packed rows) from
// data laid out with the format's row pitch. False for a format it does not know.
bool ConvertToBGRA8(D3DFORMAT f, const BYTE* src, UINT srcPitch, UINT width, UINT height,
                    BYTE* dst);
// The reverse, for read-backs into plain surfaces (uncompressed formats only).
bool ConvertFromBGRA8(D3DFORMAT f, const BYTE* src, UINT width, UINT height, BYTE* dst,
                      UINT dstPitch);

} // namespace port::d3d9
