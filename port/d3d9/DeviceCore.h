#pragma once
// What a device's resources share with it and may outlive it by: which thread renders, the
// OpenGL objects waiting for that thread to delete them, and the count of default-pool
// resources that a reset must find released.
#include "port/d3d9/D3D9Types.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace port::d3d9 {

class IDirect3DDevice9;

// Resources bind a texture to fill it on this unit, past the samplers the device draws with,
// so that filling one never disturbs a binding the device keeps between draws.
constexpr unsigned kUploadTextureUnit = 16;

class DeviceCore {
public:
    enum class GLKind { Texture, Buffer, Renderbuffer, Shader };

    bool IsRenderThread() const;
    void SetRenderThread(std::thread::id id) { renderThread_.store(id); }
    // Deletes now on the render thread; elsewhere queues it for the render thread's next call.
    // Once the context is gone, there is nothing left to delete.
    void DeleteGL(GLKind kind, unsigned name);
    void ForgetShader(unsigned serial);
    // Render thread: deletes what was queued and hands out the shaders forgotten meanwhile.
    std::vector<unsigned> Flush();
    void ContextGone();
    // Counts the OpenGL objects deleted so far: a name the device remembers as bound may have
    // been deleted (and handed out again) when the count has moved.
    std::uint64_t DeletionCount() const { return deletionCount_.load(); }

    // Whether block-compressed textures keep their blocks in OpenGL (the driver decodes them)
    // or are decoded here first.
    void SetCompressedTextures(bool on) { compressedTextures_.store(on); }
    bool CompressedTextures() const { return compressedTextures_.load(); }

    void CountDefaultPool(int delta) { defaultPool_.fetch_add(delta); }
    int DefaultPoolLive() const { return defaultPool_.load(); }

    // Draws the device holds back to send as one: whatever changes an OpenGL object on the
    // render thread sends them first, so that they read what they were given. Render thread.
    void SetDrawSender(std::function<void()> send) { drawSender_ = std::move(send); }
    void SendHeldDraws() {
        if (drawSender_ && IsRenderThread()) drawSender_();
    }
    // Told of each object just before it is deleted (render thread), so that what the device
    // keeps by OpenGL name forgets it before the name can be handed out again.
    void SetDeletionWatcher(std::function<void(GLKind, unsigned)> watch) {
        deletionWatcher_ = std::move(watch);
    }

    void SetDevice(IDirect3DDevice9* device);
    // The device with a new reference, or null once it is gone.
    IDirect3DDevice9* AddRefDevice();

private:
    std::atomic<std::thread::id> renderThread_{};
    std::atomic<int> defaultPool_{0};
    std::atomic<bool> compressedTextures_{false};
    std::atomic<std::uint64_t> deletionCount_{0};
    std::mutex mu_;
    bool contextGone_ = false;
    IDirect3DDevice9* device_ = nullptr;
    std::vector<std::pair<GLKind, unsigned>> deletions_;
    std::vector<unsigned> forgotten_;
    std::function<void()> drawSender_;
    std::function<void(GLKind, unsigned)> deletionWatcher_;
};

} // namespace port::d3d9
