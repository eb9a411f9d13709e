// A PulseAudio server of the test's own, in user mode with one null sink (or none), on a socket in
// a folder of its own, its runtime files there too: what a desktop's sound server is to the game,
// which the test can stop, continue, kill and start again.
#pragma once

#include "tests/support/TempDir.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace AppTest {

class SoundServer {
public:
    SoundServer() = default;
    // Kills a server still running.
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Why no server can be started here (no pulseaudio installed), or empty.
    static std::string Missing();

    // Starts the server and waits until it answers; false, with the reason in Why(), when it
    // does not. Once more after Kill: a new server on the same socket. Without `withSink`, the
    // server has no output device at all (none is made for it either) until AddSink.
    bool Start(bool withSink = true);
    const std::string& Why() const { return why_; }

    // What a game needs to play through this server (SDL's driver and the server's address).
    std::vector<std::string> ClientEnvironment() const;

    // The streams played on the server now (its sink inputs); -1 when it did not answer.
    // Only while the server runs: a stopped server never answers.
    int Streams();
    // The sinks (output devices) the streams play on now, by name.
    std::vector<std::string> StreamSinks();

    // Adds a null sink (an output device) named `name`, removes it, makes it the default; false
    // when the server refused.
    bool AddSink(const std::string& name);
    bool RemoveSink(const std::string& name);
    bool MakeDefault(const std::string& name);

    // The sink the server starts with.
    static constexpr const char* kFirstSink = "kst_test_sink";

    void Stop();     // SIGSTOP: connections are taken, never answered
    void Continue(); // SIGCONT
    void Kill();     // SIGKILL, and the server reaped

private:
    std::string Pactl(const std::string& args, int* status);
    // The rows of a "pactl list short" listing, split into their columns.
    std::vector<std::vector<std::string>> Rows(const std::string& what);

    TestSupport::TempDir folder_;
    pid_t pid_ = -1;
    std::string why_;
};

} // namespace AppTest
