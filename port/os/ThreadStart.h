#pragma once
// Starting a thread where the machine may refuse one (a limit on a user's threads, on address
// space): the refusal comes back as a thread that is not joinable and the system's reason, never
// as an exception that would end the program.

#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace port::os {

// A thread (std::thread or std::jthread) running args...; where the machine refuses one, a
// thread that is not joinable, with the system's reason in *whyNot when given.
template <class Thread = std::thread, class... Args>
Thread StartThread(std::string* whyNot, Args&&... args) {
    try {
        return Thread(std::forward<Args>(args)...);
    } catch (const std::system_error& e) {
        if (whyNot) *whyNot = e.what();
        return Thread();
    }
}

// One line on stderr: "kst: <what> could not be started (<why>)", then "; <instead>" when given.
void SayThreadRefused(std::string_view what, std::string_view why, std::string_view instead = {});

// StartThread, with a refusal said in one line as above.
template <class Thread = std::thread, class... Args>
Thread StartThreadOrSay(std::string_view what, std::string_view instead, Args&&... args) {
    std::string whyNot;
    Thread thread = StartThread<Thread>(&whyNot, std::forward<Args>(args)...);
    if (!thread.joinable()) SayThreadRefused(what, whyNot, instead);
    return thread;
}

} // namespace port::os
