/*
 * Collects file names from a non-blocking inotify descriptor that queues events from construction
 * on, so the watch must exist before the program it observes starts. Appeared() empties the queue
 * without waiting, and returns nothing when setup failed and left the descriptor at -1.
 */
#include "tests/support/FolderWatch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace TestSupport {

FolderWatch::FolderWatch(const std::string& folder)
    : m_watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (m_watch >= 0 && ::inotify_add_watch(m_watch, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
        ::close(m_watch);
        m_watch = -1;
    }
}

FolderWatch::~FolderWatch() {
    if (m_watch >= 0) ::close(m_watch);
}

std::vector<std::string> FolderWatch::Appeared() {
    std::vector<std::string> names;
    pollfd ready{m_watch, POLLIN, 0};
    while (m_watch >= 0 && ::poll(&ready, 1, 0) > 0) {
        alignas(inotify_event) char events[4096];
        const ssize_t n = ::read(m_watch, events, sizeof events);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->len) names.emplace_back(event->name);
            // One read can return several records of different sizes, so the step includes the
            // length of the name field.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return names;
}

} // namespace TestSupport
