#pragma once
// Pipes for tests of output nobody reads: one whose reader has stopped reading (filled up), or
// has gone (its read end closed).

#include <string>

namespace TestSupport {

// A pipe of this process's own (both ends closed on exec); a child is given the write end as its
// stdout or stderr.
class TestPipe {
public:
    TestPipe();
    ~TestPipe();
    TestPipe(const TestPipe&) = delete;
    TestPipe& operator=(const TestPipe&) = delete;

    int WriteEnd() const { return ends_[1]; }

    // Writes until the pipe takes no more: a write to it then waits for ever. The write end's
    // description, which a child shares, is left waiting again afterwards, as a pipe's is; false
    // when the pipe could not be filled.
    bool Fill();
    // The reader goes: a write to the pipe fails from now on (and raises SIGPIPE).
    void CloseReadEnd();
    // What the pipe holds now, without waiting for more.
    std::string Drain();

private:
    int ends_[2] = {-1, -1};
};

} // namespace TestSupport
