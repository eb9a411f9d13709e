#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/IUDPReceiveCallback.h"
#include "tests/support/net/ManualNetClock.h"

namespace kst_test {

struct NetEvent {
    std::string kind; // request, child-gone, from-child, complete, reject, parent-gone, from-parent
    uint32_t slot = 0;
    uint32_t value = 0;
    std::vector<uint8_t> data;
};

// Records every event of a transport; may answer connect requests at once.
class EventLog : public VL4::IUDPReceiveCallback {
public:
    using RequestHandler =
        std::function<void(uint32_t slot, uint32_t value, const std::vector<uint8_t>&)>;

    // Answers each connect request on the transport's thread, as soon as it is raised.
    void SetOnRequest(RequestHandler handler) {
        std::lock_guard guard(lock_);
        onRequest_ = std::move(handler);
    }

    void OnConnectRequest(uint32_t slot, uint32_t value, const uint8_t* d, size_t n) override {
        NetEvent e{"request", slot, value, {d, d + n}};
        Add(e);
        RequestHandler handler;
        {
            std::lock_guard guard(lock_);
            handler = onRequest_;
        }
        if (handler) handler(slot, value, e.data);
    }
    void OnDisconnectChild(uint32_t slot) override { Add({"child-gone", slot, 0, {}}); }
    void OnReceiveFromChild(uint32_t slot, const uint8_t* d, size_t n) override {
        Add({"from-child", slot, 0, {d, d + n}});
    }
    void OnConnectComplete(uint32_t slot, uint32_t value, const uint8_t* d, size_t n) override {
        Add({"complete", slot, value, {d, d + n}});
    }
    void OnConnectReject(uint32_t value, const uint8_t* d, size_t n) override {
        Add({"reject", 0, value, d ? std::vector<uint8_t>(d, d + n) : std::vector<uint8_t>{}});
    }
    void OnDisconnectParent() override { Add({"parent-gone", 0, 0, {}}); }
    void OnReceiveFromParent(const uint8_t* d, size_t n) override {
        Add({"from-parent", 0, 0, {d, d + n}});
    }

    size_t Count(const std::string& kind) {
        std::lock_guard guard(lock_);
        size_t n = 0;
        for (const auto& e : events_)
            n += e.kind == kind;
        return n;
    }
    size_t Total() {
        std::lock_guard guard(lock_);
        return events_.size();
    }
    // The first event of that kind, waiting for it up to `timeout` of real time.
    bool Wait(const std::string& kind, NetEvent* out,
              std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock guard(lock_);
        const bool found = added_.wait_for(guard, timeout, [&] { return Find(kind) != nullptr; });
        if (found && out) *out = *Find(kind);
        return found;
    }
    bool Has(const std::string& kind) { return Count(kind) != 0; }

private:
    void Add(NetEvent e) {
        std::lock_guard guard(lock_);
        events_.push_back(std::move(e));
        added_.notify_all();
    }
    const NetEvent* Find(const std::string& kind) {
        for (const auto& e : events_)
            if (e.kind == kind) return &e;
        return nullptr;
    }

    std::mutex lock_;
    std::condition_variable added_;
    std::vector<NetEvent> events_;
    RequestHandler onRequest_;
};

// Moves the shared clock in small steps while the transports' threads run, until `done`
// holds or the step budget is spent.
inline bool RunUntil(ManualNetClock& clock, const std::function<bool()>& done, int steps = 4000,
                     uint32_t stepMs = 16) {
    for (int i = 0; i < steps; ++i) {
        if (done()) return true;
        clock.Advance(stepMs);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return done();
}

inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(seed + i * 13 + i / 251);
    return out;
}

} // namespace kst_test
