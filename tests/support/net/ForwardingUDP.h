/*
 * Each override makes one call on the shared inner transport with the same arguments and passes
 * any result back unchanged, so the wrapper's only state is that pointer. A derived class
 * overrides the operation it cares about and calls inner_ to carry on. Incoming traffic takes
 * another path, since the callback is registered with the inner transport itself.
 */
#pragma once

#include <memory>
#include <utility>

#include "platform/net/IUDP.h"

namespace kst_test {

// A transport that hands every operation to another one; tests and benchmarks derive from it
// to watch or disturb one path and leave the rest as it is.
class ForwardingUDP : public VL4::IUDP {
public:
    // inner must not be null, as every method dereferences it unchecked.
    explicit ForwardingUDP(std::shared_ptr<VL4::IUDP> inner) : inner_(std::move(inner)) {}

    bool Open(uint32_t m, uint16_t p, const char* id) override { return inner_->Open(m, p, id); }
    void Close() override { inner_->Close(); }
    bool Connect(const char* h, uint16_t p, const uint8_t* d, uint16_t n) override {
        return inner_->Connect(h, p, d, n);
    }
    void Reconnect() override { inner_->Reconnect(); }
    void DisconnectParent() override { inner_->DisconnectParent(); }
    int GetParentState() override { return inner_->GetParentState(); }
    void SendToParent(const uint8_t* d, size_t n) override { inner_->SendToParent(d, n); }
    void AcceptChild(uint32_t s, uint32_t v, const uint8_t* d, int n) override {
        inner_->AcceptChild(s, v, d, n);
    }
    void RejectChild(uint32_t s, uint32_t v, const uint8_t* d, int n) override {
        inner_->RejectChild(s, v, d, n);
    }
    void DisconnectChild(uint32_t s, bool f) override { inner_->DisconnectChild(s, f); }
    void SendToChild(uint32_t s, const uint8_t* d, size_t n) override {
        inner_->SendToChild(s, d, n);
    }
    // One call on the inner transport, not a loop over this object's SendToChild: an override of
    // SendToChild alone does not see these sends.
    void SendToAllChildren(const uint8_t* d, size_t n) override { inner_->SendToAllChildren(d, n); }
    int GetChildState(uint32_t s) override { return inner_->GetChildState(s); }
    uint32_t GetParentDelay() override { return inner_->GetParentDelay(); }
    uint32_t GetChildDelay(uint32_t s) override { return inner_->GetChildDelay(s); }
    // To watch what arrives, a derived class must register a callback of its own here and pass the
    // calls on to cb.
    void SetReceiveCallback(VL4::IUDPReceiveCallback* cb) override {
        inner_->SetReceiveCallback(cb);
    }

protected:
    std::shared_ptr<VL4::IUDP> inner_;
};

} // namespace kst_test
