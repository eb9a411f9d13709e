/*
 * Routes the deletion of OpenGL objects to the render thread. DeleteGL acts at once there and
 * queues elsewhere; Flush later drains the queue. One mutex guards both queues, the device pointer
 * and the context flag.
 */
#include "port/d3d9/DeviceCore.h"

#include "port/d3d9/Device.h"

#include <epoxy/gl.h>

namespace port::d3d9 {

bool DeviceCore::IsRenderThread() const {
    return renderThread_.load() == std::this_thread::get_id();
}

static void DeleteNow(DeviceCore::GLKind kind, GLuint name) {
    switch (kind) {
    case DeviceCore::GLKind::Texture:
        glDeleteTextures(1, &name);
        break;
    case DeviceCore::GLKind::Buffer:
        glDeleteBuffers(1, &name);
        break;
    case DeviceCore::GLKind::Renderbuffer:
        glDeleteRenderbuffers(1, &name);
        break;
    case DeviceCore::GLKind::Shader:
        glDeleteShader(name);
        break;
    }
}

void DeviceCore::DeleteGL(GLKind kind, unsigned name) {
    if (!name) return;
    if (IsRenderThread()) {
        if (deletionWatcher_) deletionWatcher_(kind, name);
        // Held draws may still use this object, so they go out before it is deleted.
        SendHeldDraws();
        DeleteNow(kind, name);
        deletionCount_.fetch_add(1);
        return;
    }
    std::lock_guard lock(mu_);
    if (!contextGone_) deletions_.emplace_back(kind, name);
}

void DeviceCore::ForgetShader(unsigned serial) {
    std::lock_guard lock(mu_);
    if (!contextGone_) forgotten_.push_back(serial);
}

std::vector<unsigned> DeviceCore::Flush() {
    std::vector<std::pair<GLKind, unsigned>> deletions;
    std::vector<unsigned> forgotten;
    {
        // Swapping keeps the lock short: callbacks and OpenGL calls run without it, and names
        // queued meanwhile wait for the next Flush.
        std::lock_guard lock(mu_);
        deletions.swap(deletions_);
        forgotten.swap(forgotten_);
    }
    if (deletionWatcher_)
        for (auto [kind, name] : deletions)
            deletionWatcher_(kind, name);
    if (!deletions.empty()) SendHeldDraws();
    for (auto [kind, name] : deletions)
        DeleteNow(kind, name);
    // One step per batch: three queued deletions raise the count by 1, enough for a comparison to
    // notice.
    if (!deletions.empty()) deletionCount_.fetch_add(1);
    return forgotten;
}

void DeviceCore::ContextGone() {
    std::lock_guard lock(mu_);
    contextGone_ = true;
    deletions_.clear();
    forgotten_.clear();
    // A default id matches no running thread, so later DeleteGL calls take the queue path and are
    // dropped.
    renderThread_.store(std::thread::id());
}

void DeviceCore::SetDevice(IDirect3DDevice9* device) {
    std::lock_guard lock(mu_);
    device_ = device;
}

IDirect3DDevice9* DeviceCore::AddRefDevice() {
    std::lock_guard lock(mu_);
    // Under the lock, SetDevice cannot swap the pointer before the reference is taken.
    if (device_) device_->AddRef();
    return device_;
}

} // namespace port::d3d9
