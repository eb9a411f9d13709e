#pragma once
// Signals landing in a thread's waits, as a fuzzer's timer lands in a harness's: while it lives,
// the thread that made it gets SIGUSR1 every two milliseconds, through a handler installed
// without SA_RESTART, so a blocking call it is in (poll, read, waitpid) returns EINTR.
#include <pthread.h>
#include <thread>

namespace TestSupport {

class SignalRain {
public:
    SignalRain();
    ~SignalRain();
    SignalRain(const SignalRain&) = delete;
    SignalRain& operator=(const SignalRain&) = delete;

    // The signals the thread has taken so far.
    int Taken() const;

private:
    pthread_t m_target;
    std::jthread m_sender;
};

} // namespace TestSupport
