/*
 * Asks a PulseAudio server about its default devices over a short-lived connection, and separately
 * works out which driver SDL would start with. The connection runs on a main loop of its own in
 * the calling thread, so the callback fires only while RunUntil iterates that loop.
 * TriesPulseFirst compares names and contacts no server.
 */
#include "port/sound/PulseOutputs.h"

#include <SDL.h>
#include <pulse/pulseaudio.h>

#include <cstring>
#include <string>
#include <strings.h>

namespace port::sound {

namespace {

// Runs `loop` until `done` holds; false when the loop itself failed.
template <class Done> bool RunUntil(pa_mainloop* loop, Done done) {
    // The condition is tested before each iteration, as it may hold already; the blocking flag of
    // 1 makes the loop sleep until an event instead of spinning.
    while (!done())
        if (pa_mainloop_iterate(loop, 1, nullptr) < 0) return false;
    return true;
}

// A null info, or either name absent, gives None.
void TakeServerInfo(pa_context*, const pa_server_info* info, void* answer) {
    *static_cast<PulseOutputs*>(answer) =
        info && info->default_sink_name && info->default_source_name ? PulseOutputs::Some
                                                                     : PulseOutputs::None;
}

PulseOutputs Ask(pa_mainloop* loop, pa_context* context) {
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return PulseOutputs::Unreached;
    pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
    // Failed and terminated states are not "good", so a refused connection ends the wait too.
    const bool ran = RunUntil(loop, [&] {
        state = pa_context_get_state(context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!ran || state != PA_CONTEXT_READY) return PulseOutputs::Unreached;
    // A server that goes away before it answers counts as none reached.
    PulseOutputs answer = PulseOutputs::Unreached;
    pa_operation* asked = pa_context_get_server_info(context, TakeServerInfo, &answer);
    if (!asked) return PulseOutputs::Unreached;
    // The result can be ignored: if the callback never ran, the answer is still Unreached.
    RunUntil(loop, [&] { return pa_operation_get_state(asked) != PA_OPERATION_RUNNING; });
    pa_operation_unref(asked);
    pa_context_disconnect(context);
    return answer;
}

} // namespace

PulseOutputs AskPulseOutputs() {
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return PulseOutputs::Unreached;
    PulseOutputs answer = PulseOutputs::Unreached;
    if (pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "kst")) {
        answer = Ask(loop, context);
        // The context uses the loop's API, so it is released before the loop is freed.
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    return answer;
}

bool TriesPulseFirst(const char* driver) {
    // Stays empty when no source names a driver, which matches neither name below. A list such as
    // "pulseaudio,alsa" is cut to its first 10 characters.
    std::string first;
    if (driver && *driver) {
        first = driver;
    } else if (const char* asked = SDL_getenv("SDL_AUDIODRIVER"); asked && *asked) {
        // SDL tries the drivers of a list in turn.
        first.assign(asked, std::strcspn(asked, ","));
    } else if (SDL_GetNumAudioDrivers() > 0) {
        first = SDL_GetAudioDriver(0);
    }
    // SDL takes "pulse" for its PulseAudio driver too.
    return strcasecmp(first.c_str(), "pulseaudio") == 0 || strcasecmp(first.c_str(), "pulse") == 0;
}

} // namespace port::sound
