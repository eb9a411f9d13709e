// The bookkeeping of one frame of a networked match on the server: four players and eight
// spectators. The session records its player's word, sends every client what it lacks and takes
// each client's frames, the game plays one frame, and the stream answers each spectator's
// request. The sends go nowhere, so this is the session's own work, without sockets or threads.
// The anchor is the same frame without a network: four devices recorded and played back through
// one recorder.
#include "engine/net/EngineMessage.h"
#include "engine/net/NetworkInputSession.h"
#include "engine/net/NetworkStreamingSession.h"
#include "platform/input/InputDevice.h"
#include "platform/input/InputRecorder.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr std::uint8_t kPlayers = 4;
constexpr int kSpectators = 8;
// A match is restarted after this many frames, so the recorder stays the size of a long match.
constexpr std::uint32_t kMatchFrames = 60 * 60 * 5;

namespace EM = Tarn::EngineMessage;

struct Table {
    std::shared_ptr<VL4::InputRecorder> recorder = std::make_shared<VL4::InputRecorder>();
    std::vector<std::shared_ptr<VL4::InputDevice>> devices;

    Table() {
        for (std::uint8_t s = 0; s < kPlayers; ++s) {
            auto device = std::make_shared<VL4::InputDevice>();
            recorder->SetDevice(s, device);
            recorder->BeginPlay(s);
            devices.push_back(device);
        }
    }
    void Restart() {
        for (std::uint8_t s = 0; s < kPlayers; ++s) {
            recorder->ResetFrames(s);
            recorder->BeginPlay(s);
        }
    }
    void Play() {
        for (auto& d : devices)
            d->Update();
    }
};

// The anchor: each player's word recorded and played back, with the counts a frame reads.
void BM_RecorderFrame(benchmark::State& state) {
    Table table;
    std::uint32_t frame = 0;
    for (auto _ : state) {
        for (std::uint8_t s = 0; s < kPlayers; ++s)
            table.recorder->AppendFrame(s, static_cast<std::uint16_t>(frame + s));
        std::uint32_t playable = 0;
        for (std::uint8_t s = 0; s < kPlayers; ++s)
            playable += table.recorder->GetFrameCount(s) - table.recorder->GetPlayPosition(s);
        benchmark::DoNotOptimize(playable);
        table.Play();
        if (++frame == kMatchFrames) {
            frame = 0;
            table.Restart();
        }
    }
}
BENCHMARK(BM_RecorderFrame);

void BM_ServerSessionFrame(benchmark::State& state) {
    Table table;
    std::uint64_t sent = 0;
    auto makeSession = [&] {
        std::vector<Tarn::NetworkInputSession::Link> links;
        for (int p = 0; p < kPlayers - 1; ++p)
            links.push_back({[&sent](const std::uint8_t*, std::size_t n) { sent += n; },
                             [] { return std::uint32_t(30); }});
        return std::make_shared<Tarn::NetworkInputSession>(
            Tarn::NetworkInputSession::Role::Server, kPlayers, 1, table.recorder, std::move(links));
    };
    auto session = makeSession();
    auto stream = std::make_shared<Tarn::NetworkStreamingSession>(0);
    const std::vector<std::uint8_t> header(700, 7);
    stream->Serve(session, header.data(), header.size());

    // What the clients and spectators send: each client holds the server's frames so far, and
    // each spectator is a few frames behind.
    EM::Bytes message, answer;
    std::vector<std::uint32_t> counts(kPlayers);
    std::vector<std::uint32_t> held(kPlayers);
    std::uint32_t frame = 0;
    for (auto _ : state) {
        session->Exchange();
        for (std::uint8_t p = 1; p < kPlayers; ++p) {
            for (std::uint8_t s = 0; s < kPlayers; ++s)
                counts[s] = table.recorder->GetFrameCount(s);
            counts[p] = frame + 1;
            const std::uint16_t words[5] = {1, 2, 3, 4, 5};
            EM::InputFrames(message, p, words, frame + 1 < 5 ? frame + 1 : 5, 1, counts);
            if (auto f = EM::ReadInputFrames(message.data(), message.size()))
                session->Receive(p - 1u, *f);
        }
        if (session->PlayableFrames() > 0) table.Play();
        for (int v = 0; v < kSpectators; ++v) {
            for (std::uint8_t s = 0; s < kPlayers; ++s)
                held[s] = frame > 3u + v ? frame - 3u - v : 0;
            EM::StreamFrameRequest(message, 1, held);
            if (auto f = EM::ReadStreamRequest(message.data(), message.size()))
                stream->Answer(*f, answer);
            sent += answer.size();
        }
        if (++frame == kMatchFrames) {
            frame = 0;
            table.Restart();
            session = makeSession();
            stream = std::make_shared<Tarn::NetworkStreamingSession>(0);
            stream->Serve(session, header.data(), header.size());
        }
    }
    benchmark::DoNotOptimize(sent);
}
BENCHMARK(BM_ServerSessionFrame);

} // namespace
