#pragma once

// What a PulseAudio server has to play through, asked of the server itself. SDL's PulseAudio
// driver copies the server's default output and input device names as it starts, and dies on a
// server that has none (no sink, and so no monitor source either); this asks first, so that the
// game keeps out of that path and meets such a server as no device.

namespace port::sound {

enum class PulseOutputs {
    Unreached, // no server answered: the sound library will not reach one either
    None,      // a server without a default output device (or input device)
    Some,      // a server with both
};

// Connects as SDL would (PULSE_SERVER, the client configuration), without starting a server,
// and waits for the answer; a server that takes the connection and never answers holds the
// caller as it would hold the sound library.
PulseOutputs AskPulseOutputs();

// Whether the first driver SDL's audio set-up tries is PulseAudio's: `driver` when named, else
// the first of SDL_AUDIODRIVER, else SDL's own first choice.
bool TriesPulseFirst(const char* driver);

} // namespace port::sound
