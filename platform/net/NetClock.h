#pragma once

#include <memory>

#include "platform/net/INetClock.h"

namespace VL4 {

// The steady clock, counted from the first use in the process.
class NetClock final : public INetClock {
public:
    uint32_t Milliseconds() override;
    bool SleepFor(uint32_t ms, std::stop_token stop) override;

    static std::shared_ptr<INetClock> Shared();
};

} // namespace VL4
