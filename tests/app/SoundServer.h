// A PulseAudio server of the test's own, in user mode with one null sink, on a socket in a folder
// of its own: what a desktop's sound server is to the game, which the test can stop, continue,
// kill and start again.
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
    // does not. Once more after Kill: a new server on the same socket.
    bool Start();
    const std::string& Why() const { return why_; }

    // What a game needs to play through this server (SDL's driver and the server's address).
    std::vector<std::string> ClientEnvironment() const;

    // The streams played on the server now (its sink inputs); -1 when it did not answer.
    // Only while the server runs: a stopped server never answers.
    int Streams();

    void Stop();     // SIGSTOP: connections are taken, never answered
    void Continue(); // SIGCONT
    void Kill();     // SIGKILL, and the server reaped

private:
    std::string Pactl(const std::string& args, int* status);

    TestSupport::TempDir folder_;
    pid_t pid_ = -1;
    std::string why_;
};

} // namespace AppTest
