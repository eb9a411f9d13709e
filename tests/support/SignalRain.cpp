#include "tests/support/SignalRain.h"

#include <chrono>
#include <csignal>

namespace TestSupport {
namespace {

std::atomic<int> g_taken{0};

void Take(int) {
    g_taken.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

SignalRain::SignalRain() : m_target(pthread_self()) {
    // The handler stays installed afterwards: a signal still on its way when the rain stops
    // must not end the process.
    struct sigaction action {};
    action.sa_handler = Take;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGUSR1, &action, nullptr);
    g_taken = 0;
    m_sender = std::jthread([target = m_target](std::stop_token stop) {
        while (!stop.stop_requested()) {
            pthread_kill(target, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
}

SignalRain::~SignalRain() {
    m_sender.request_stop();
    m_sender.join();
}

int SignalRain::Taken() const {
    return g_taken.load(std::memory_order_relaxed);
}

} // namespace TestSupport
