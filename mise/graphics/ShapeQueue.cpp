/*
 * Turns script calls into textured quads in stages. Calls append records to the pending list,
 * Submit moves them to the committed list, BuildSprites folds each blit and the transforms behind
 * it into one sprite, and Draw sends the sprites out in batches and empties the built list. A
 * transform names no target: it belongs to the nearest blit before it, so record order has to
 * survive each stage. Blits find their texture by index into a list that travels beside the
 * records, and the two are filled, moved and cleared together under one lock.
 */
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

// A null source fails the cast and is refused like any other kind of resource. The index is taken
// before the push, so it is the position the new texture gets. An image queued twice has two
// entries; Draw can still batch them, since it compares the texture objects and not the indices.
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
    // The size is passed as both source and destination, so BuildSprites gets a scale of 1.
    return Queue({BlitRecord, blend, HeldAlpha(alpha), float(x), float(y), 0, srcX, srcY, w, h, w,
                  h, -1, -1},
                 source);
}

HRESULT ShapeQueue::BitBltPS(int x, int y, int w, int h, Resource* source, int srcX, int srcY,
                             int pixelShader) {
    // The blend is fixed at 1 whatever SetBlend chose; the alpha does follow SetBlend.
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

// Transforms reuse the blit fields: a goes to alpha, b to x, c to y and d to d, with the kind in
// blend. The alpha field is not held to 0..1 here, so a turn of 90 degrees stays 90. textureIndex
// stays -1, as a transform has no texture.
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

// Stored as given; the alpha is held to its range when a blit reads it. Blits already queued keep
// the values they were queued with.
void ShapeQueue::SetBlend(int blend, float alpha) {
    m_blend = blend;
    m_alpha = alpha;
}

// The locks are taken one after another, never two at once. The two helpers lock for themselves,
// and a SpinLock taken twice by one thread would spin forever, so they must be called with their
// lock free.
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
    // Each pending texture was pushed with a record, so no records means no textures to move
    // either.
    if (m_pending.empty()) return;
    std::lock_guard committed(m_committedLock);
    const auto base = std::int32_t(m_committedTextures.size());
    for (Record& r : m_pending) {
        // Pending indices start at 0, while the textures land behind those already committed. With
        // 3 committed textures, pending index 0 becomes 3. Transforms keep their -1.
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
    // With nothing committed, an earlier build that has not been drawn stays as it is.
    if (m_committed.empty()) return;
    std::lock_guard built(m_builtLock);
    // Sized once before the loop, because current points into this list and a later growth would
    // leave it dangling. An undrawn earlier build is overwritten, not added to.
    m_built.resize(m_committed.size());
    Sprite* current = nullptr;
    for (std::size_t i = 0; i < m_committed.size(); ++i) {
        const Record& r = m_committed[i];
        Entry& entry = m_built[i];
        entry.record = r;
        if (r.kind == BlitRecord) {
            // A blit's vertices can be built only once its last transform is known, which is when
            // the next blit begins. The call after the loop does the same for the final blit.
            if (current) current->Update(0, 0, 0);
            current = &entry.sprite;
            TextureEntry& source = m_committedTextures[std::size_t(r.textureIndex)];
            TexturePtr texture = source.texture;
            // SetTexture divides the source rectangle by the handle's size, so the size noted at
            // queueing is put on the handle first.
            texture.width = source.width;
            texture.height = source.height;
            current->SetTexture(texture, float(r.srcX), float(r.srcY), float(r.srcW), float(r.srcH),
                                0, 0);
            // A source 32 wide drawn 64 wide scales by 2; a zero source size scales by 1 instead
            // of dividing by zero. Being pushed first, the stretch comes before the script's
            // transforms, whose centres are therefore in destination pixels from the blit's top
            // left corner.
            current->Scale(r.srcW ? float(r.dstW) / float(r.srcW) : 1.0f,
                           r.srcH ? float(r.dstH) / float(r.srcH) : 1.0f, 1, 0, 0, 0);
            // Alpha goes in the top byte over white, truncated: 0.5 gives 127, so 0x7FFFFFFF. It
            // has to be set before Update, which copies the colours into the vertices.
            current->SetColor(std::uint32_t(r.alpha * 255.0f) << 24 | 0x00FFFFFFu);
        } else if (current) {
            // Unpacks the fields as AppendTransform filled them. Transforms ahead of the first
            // committed blit have no sprite to act on and are dropped.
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
    // Without a graphics instance nothing is drawn, but the built list is still emptied below.
    IGraphics* graphics = *GetGraphicsInstancePtr();
    if (graphics) {
        // Blits go out in queue order; each run of neighbours with the same texture and blend
        // mode is one draw, which keeps the order of every pixel's writes.
        const Entry* first = nullptr;
        std::size_t inRun = 0;
        // Ends the current run, if there is one. Resetting first makes the next blit open a new
        // run and supply its blend mode and texture.
        const auto drawRun = [&] {
            if (!first) return;
            graphics->SetBlendMode(first->record.blend);
            Sprite::DrawTriangles(first->sprite.Texture(), m_run);
            m_run.clear();
            first = nullptr;
            inRun = 0;
        };
        for (const Entry& entry : m_built) {
            // Transforms are already in the vertices, so one lying between two blits does not
            // split their run.
            if (entry.record.kind != BlitRecord) continue;
            // Textures A, A, B, A make three draws, as only neighbours may join. A run also ends
            // at MaxRun quads: 5000 alike go out as 4096 and 904.
            if (first &&
                (entry.record.blend != first->record.blend ||
                 entry.sprite.Texture().get() != first->sprite.Texture().get() || inRun == MaxRun))
                drawRun();
            if (!first) first = &entry;
            entry.sprite.AppendTriangles(m_run, entry.record.x + x, entry.record.y + y, 0);
            ++inRun;
        }
        drawRun();
    }
    m_built.clear();
}

SQInteger ShapeQueue::CallFromScript(HSQUIRRELVM vm, ShapeQueue* queue, ScriptCall call) {
    // Arguments after `this`, and where the source is among them (0: none).
    struct Shape {
        SQInteger count, source;
    };
    // Indexed by ScriptCall, so the rows must keep the enum's order. The stack also holds `this`:
    // {9, 5} for BitBlt means a top of 10 with the image at index 6.
    constexpr Shape shapes[] = {{9, 5}, {8, 5}, {9, 5}, {3, 0}, {4, 0}, {2, 0}, {2, 0}, {1, 0}};
    const Shape shape = shapes[int(call)];
    if (!queue || sq_gettop(vm) != shape.count + 1) return sq_throwerror(vm, "Invalid arguments.");
    Resource* source = nullptr;
    if (shape.source) {
        const SQInteger at = shape.source + 1;
        SQUserPointer native = nullptr;
        if (sq_gettype(vm, at) != OT_INSTANCE ||
            SQ_FAILED(sq_getinstanceup(vm, at, &native, nullptr)) || !native) {
            sq_reseterror(vm);
            return sq_throwerror(vm, "Faild to BitBlt. Invalid args.");
        }
        source = Resource::FromInstance(vm, at);
    }
    // Argument n after `this`: integers truncate floats, floats take integers.
    bool numbers = true;
    // After one failed read, the rest return 0 without touching the stack. Each case tests numbers
    // before calling the queue, so a bad argument queues nothing.
    const auto integer = [&](SQInteger n) {
        SQInteger value = 0;
        numbers = numbers && SQ_SUCCEEDED(sq_getinteger(vm, n + 1, &value));
        return int(value);
    };
    const auto real = [&](SQInteger n) {
        SQFloat value = 0;
        numbers = numbers && SQ_SUCCEEDED(sq_getfloat(vm, n + 1, &value));
        return float(value);
    };
    switch (call) {
    case ScriptCall::BitBlt: {
        const int x = integer(1), y = integer(2), w = integer(3), h = integer(4);
        const int srcX = integer(6), srcY = integer(7), blend = integer(8);
        const float alpha = real(9);
        if (numbers) queue->BitBlt(x, y, w, h, source, srcX, srcY, blend, alpha);
        break;
    }
    case ScriptCall::BitBltPS: {
        const int x = integer(1), y = integer(2), w = integer(3), h = integer(4);
        const int srcX = integer(6), srcY = integer(7), shader = integer(8);
        if (numbers) queue->BitBltPS(x, y, w, h, source, srcX, srcY, shader);
        break;
    }
    case ScriptCall::StretchBlt: {
        const int x = integer(1), y = integer(2), w = integer(3), h = integer(4);
        const int srcX = integer(6), srcY = integer(7), srcW = integer(8), srcH = integer(9);
        if (numbers) queue->StretchBlt(x, y, w, h, source, srcX, srcY, srcW, srcH);
        break;
    }
    case ScriptCall::Rotate: {
        const float angle = real(1), cx = real(2), cy = real(3);
        if (numbers) queue->BlitRotate(angle, cx, cy);
        break;
    }
    case ScriptCall::Scale: {
        const float sx = real(1), sy = real(2), cx = real(3), cy = real(4);
        if (numbers) queue->BlitScale(sx, sy, cx, cy);
        break;
    }
    case ScriptCall::Translate: {
        const float x = real(1), y = real(2);
        if (numbers) queue->BlitTranslate(x, y);
        break;
    }
    case ScriptCall::SetBlend: {
        const int blend = integer(1);
        const float alpha = real(2);
        if (numbers) queue->SetBlend(blend, alpha);
        break;
    }
    case ScriptCall::BltOrder:
        // Read only to check that the argument is a number.
        integer(1);
        break;
    }
    if (!numbers) return sq_throwerror(vm, "Invalid arguments.");
    return 0;
}

std::vector<ShapeQueue::Record> ShapeQueue::PendingRecords() const {
    std::lock_guard lock(m_pendingLock);
    return m_pending;
}

// Counts records and not quads: a blit with two transforms counts as 3.
std::size_t ShapeQueue::BuiltCount() const {
    std::lock_guard lock(m_builtLock);
    return m_built.size();
}

} // namespace Mise
