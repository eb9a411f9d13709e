#pragma once
// The reference-counted base of every device object: AddRef and Release with the platform's
// meaning, so callers that hold objects the platform way (the graphics wrappers) keep working.
#include "port/d3d9/D3D9Types.h"

#include <atomic>
#include <utility>

namespace port::d3d9 {

class Unknown {
public:
    Unknown() = default;
    Unknown(const Unknown&) = delete;
    Unknown& operator=(const Unknown&) = delete;

    ULONG AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() {
        ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) OnFinalRelease();
        return left;
    }
    ULONG RefCount() const { return refs_.load(std::memory_order_acquire); }

protected:
    virtual ~Unknown() = default;
    // Objects owned by the device (its back buffer and depth surface) override this to stay alive.
    virtual void OnFinalRelease() { delete this; }

private:
    std::atomic<ULONG> refs_{1};
};

// Holds one reference to a device object and releases it when it goes.
template <class T> class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Adopts a reference the caller already owns (the result of a Create call).
    static ComPtr Adopt(T* p) {
        ComPtr c;
        c.p_ = p;
        return c;
    }
    // Takes a new reference of its own.
    static ComPtr Share(T* p) {
        if (p) p->AddRef();
        return Adopt(p);
    }
    ComPtr(const ComPtr& o) : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U> ComPtr(const ComPtr<U>& o) : p_(o.Get()) {
        if (p_) p_->AddRef();
    }
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~ComPtr() { Reset(); }

    void Reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters of Create calls: drops what is held and hands out the slot.
    T** Put() {
        Reset();
        return &p_;
    }
    T* Detach() { return std::exchange(p_, nullptr); }
    bool operator==(const ComPtr& o) const { return p_ == o.p_; }

private:
    T* p_ = nullptr;
};

} // namespace port::d3d9
