// The System's threads: the tick thread that fires the tick signal every period, and the
// workers of the asynchronous-task service.
#pragma once

#include "engine/system/System.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Tarn {

struct System::Threads {
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    boost::asio::io_context service;
    std::optional<WorkGuard> work;
    std::jthread tick;
    std::vector<std::thread> workers;

    // False, with the system's reason in *whyNot, when a thread could not be started; those
    // that had started are stopped again.
    bool Start(System& system, const std::shared_ptr<TickClock>& clock, std::string* whyNot);
    // Queued handlers still run; the workers return when the queue is empty, the tick thread at
    // its next check.
    void DropWork();
    void Join();
};

} // namespace Tarn
