#include "mise/graphics/ShapeQueue.h"

#include "mise/resource/ImageResource.h"

#include <mutex>

namespace Mise {

namespace {
// NaN is held at 0 too.
float HeldAlpha(float alpha) {
    return alpha > 1.0f ? 1.0f : alpha > 0.0f ? alpha : 0.0f;
}
} // namespace

ShapeQueue::~ShapeQueue() {
    Clear();
}

HRESULT ShapeQueue::Queue(Record record, Resource* source) {
    auto* image = dynamic_cast<ImageResource*>(source);
    if (!image || !image->texture) return port::d3d9::E_FAIL;
    std::lock_guard lock(m_pendingLock);
    record.textureIndex = std::int32_t(m_pendingTextures.size());
    m_pendingTextures.push_back({image->texture, image->texture.width, image->texture.height});
    m_pending.push_back(record);
    return 0;
}

HRESULT ShapeQueue::BitBlt(int x, int y, int w, int h, Resource* source, int srcX, int srcY,
                           int blend, float alpha) {
    return Queue({BlitRecord, blend, HeldAlpha(alpha), float(x), float(y), 0, srcX, srcY, w, h, w,
                  h, -1, -1},
                 source);
}

HRESULT ShapeQueue::BitBltPS(int x, int y, int w, int h, Resource* source, int srcX, int srcY,
                             int pixelShader) {
    return Queue({BlitRecord, 1, HeldAlpha(m_alpha), float(x), float(y), 0, srcX, srcY, w, h, w, h,
                  pixelShader, -1},
                 source);
}

HRESULT ShapeQueue::StretchBlt(int x, int y, int w, int h, Resource* source, int srcX, int srcY,
                               int srcW, int srcH) {
    return Queue({BlitRecord, m_blend, HeldAlpha(m_alpha), float(x), float(y), 0, srcX, srcY, srcW,
                  srcH, w, h, -1, -1},
                 source);
}

void ShapeQueue::AppendTransform(TransformKind kind, float a, float b, float c, float d) {
    Record r;
    r.kind = TransformRecord;
    r.blend = kind;
    r.alpha = a;
    r.x = b;
    r.y = c;
    r.d = d;
    std::lock_guard lock(m_pendingLock);
    m_pending.push_back(r);
}

void ShapeQueue::BlitRotate(float angle, float cx, float cy) {
    AppendTransform(RotateTransform, angle, cx, cy, 0);
}

void ShapeQueue::BlitScale(float sx, float sy, float cx, float cy) {
    AppendTransform(ScaleTransform, sx, sy, cx, cy);
}

void ShapeQueue::BlitTranslate(float x, float y) {
    AppendTransform(TranslateTransform, x, y, 0, 0);
}

void ShapeQueue::SetBlend(int blend, float alpha) {
    m_blend = blend;
    m_alpha = alpha;
}

void ShapeQueue::Clear() {
    ClearPending();
    ClearCommitted();
    std::lock_guard lock(m_builtLock);
    m_built.clear();
}

void ShapeQueue::ClearPending() {
    std::lock_guard lock(m_pendingLock);
    m_pending.clear();
    m_pendingTextures.clear();
}

void ShapeQueue::ClearCommitted() {
    std::lock_guard lock(m_committedLock);
    m_committed.clear();
    m_committedTextures.clear();
}

void ShapeQueue::Submit() {
    std::lock_guard pending(m_pendingLock);
    if (m_pending.empty()) return;
    std::lock_guard committed(m_committedLock);
    const auto base = std::int32_t(m_committedTextures.size());
    for (Record& r : m_pending) {
        if (r.kind == BlitRecord) r.textureIndex += base;
        m_committed.push_back(r);
    }
    for (TextureEntry& t : m_pendingTextures)
        m_committedTextures.push_back(std::move(t));
    m_pending.clear();
    m_pendingTextures.clear();
}

void ShapeQueue::BuildSprites() {
    std::lock_guard committed(m_committedLock);
    if (m_committed.empty()) return;
    std::lock_guard built(m_builtLock);
    m_built.resize(m_committed.size());
    Sprite* current = nullptr;
    for (std::size_t i = 0; i < m_committed.size(); ++i) {
        const Record& r = m_committed[i];
        Entry& entry = m_built[i];
        entry.record = r;
        if (r.kind == BlitRecord) {
            if (current) current->Update(0, 0, 0);
            current = &entry.sprite;
            TextureEntry& source = m_committedTextures[std::size_t(r.textureIndex)];
            TexturePtr texture = source.texture;
            texture.width = source.width;
            texture.height = source.height;
            current->SetTexture(texture, float(r.srcX), float(r.srcY), float(r.srcW), float(r.srcH),
                                0, 0);
            current->Scale(r.srcW ? float(r.dstW) / float(r.srcW) : 1.0f,
                           r.srcH ? float(r.dstH) / float(r.srcH) : 1.0f, 1, 0, 0, 0);
            current->SetColor(std::uint32_t(r.alpha * 255.0f) << 24 | 0x00FFFFFFu);
        } else if (current) {
            switch (r.blend) {
            case ScaleTransform:
                current->Scale(r.alpha, r.x, 0, r.y, r.d, 0);
                break;
            case RotateTransform:
                current->Rotate(0, 0, r.alpha, r.x, r.y, 0);
                break;
            case TranslateTransform:
                current->Translate(r.alpha, r.x, 0);
                break;
            default:
                break;
            }
        }
    }
    if (current) current->Update(0, 0, 0);
    m_committed.clear();
    m_committedTextures.clear();
}

void ShapeQueue::Draw(float x, float y) {
    std::lock_guard lock(m_builtLock);
    if (m_built.empty()) return;
    IGraphics* graphics = *GetGraphicsInstancePtr();
    if (graphics)
        for (Entry& entry : m_built) {
            if (entry.record.kind != BlitRecord) continue;
            graphics->SetBlendMode(entry.record.blend);
            entry.sprite.Draw(entry.record.x + x, entry.record.y + y, 0);
        }
    m_built.clear();
}

std::vector<ShapeQueue::Record> ShapeQueue::PendingRecords() const {
    std::lock_guard lock(m_pendingLock);
    return m_pending;
}

std::size_t ShapeQueue::BuiltCount() const {
    std::lock_guard lock(m_builtLock);
    return m_built.size();
}

} // namespace Mise
