#pragma once

// Checks of Vorbis header packets made before the Vorbis library decodes a single audio packet.
// The library takes some setup values on trust: a residue book of dimension 0 makes its decoder
// divide by zero or loop for ever, and a codebook that is no prefix code leaves zeroed books
// behind after a failed decoder set-up, with the same end. A file whose headers fail these
// checks is not played.

#include <cstddef>
#include <cstdint>

namespace VL4 {

class SoundStream;

// The identification header (packet type 1): version 0, at least one channel, a rate, block
// sizes of 64 to 8192 in order, the framing bit. The channel count, or 0 when it fails.
int CheckVorbisIdentification(const std::uint8_t* packet, std::size_t size);

// The setup header (packet type 5) of a stream of `channels` channels: every codebook, floor,
// residue, mapping and mode is read in full, each index names something that exists, every
// codebook's lengths make a complete prefix code, and every book a floor or residue decodes
// vectors with has a dimension of at least 1 and values.
bool CheckVorbisSetup(const std::uint8_t* packet, std::size_t size, int channels);

enum class VorbisHeaders {
    Sound,       // the headers pass
    Damaged,     // cut short, or failing the checks above
    Multiplexed, // another logical stream begins beside the Vorbis one
};

// Reads the header packets of the Vorbis stream whose pages begin at `offset` (the first
// beginning-of-stream page that carries Vorbis) and checks them as above. A beginning page of
// any other stream among them makes the file multiplexed: the streams play at once, which the
// buffers cannot follow. The stream position is left wherever the reading ended.
VorbisHeaders CheckVorbisHeadersAt(SoundStream& stream, std::uint32_t offset);

} // namespace VL4
