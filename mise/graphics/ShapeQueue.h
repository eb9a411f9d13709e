#pragma once
// The immediate-mode draw queue of a layer or a player: scripts queue blits of image resources
// (and transforms of the last blit) every frame; once a frame the owner commits them, builds
// sprites from them and draws each sprite once. Pending, committed and built lists each have a
// lock of their own; a step that needs two takes them in that order.
#include "mise/graphics/IGraphics.h"
#include "mise/graphics/SpinLock.h"
#include "mise/graphics/Sprite.h"
#include "squirrel/include/squirrel.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Mise {

class Resource;

class ShapeQueue {
public:
    enum RecordKind : std::int32_t { BlitRecord = 0, TransformRecord = 2 };
    enum TransformKind : std::int32_t {
        ScaleTransform = 0,
        RotateTransform = 1,
        TranslateTransform = 2
    };

    // A blit, or a transform of the blit queued before it (values a to d).
    struct Record {
        std::int32_t kind = BlitRecord;
        std::int32_t blend = 0; // a blit's blend mode, a transform's kind
        float alpha = 0;        // a
        float x = 0, y = 0;     // b, c
        float d = 0;
        std::int32_t srcX = 0, srcY = 0, srcW = 0, srcH = 0, dstW = 0, dstH = 0;
        std::int32_t pixelShader = -1;
        std::int32_t textureIndex = -1; // into the textures of the same list
    };
    // The source's texture and its recorded size, as queued.
    struct TextureEntry {
        TexturePtr texture;
        std::int32_t width = 0, height = 0;
    };

    ShapeQueue() = default;
    virtual ~ShapeQueue();
    ShapeQueue(const ShapeQueue&) = delete;
    ShapeQueue& operator=(const ShapeQueue&) = delete;

    // source must be an image resource (or of a kind derived from it) holding a texture, else
    // E_FAIL and nothing is queued. alpha is held to 0..1.
    HRESULT BitBlt(int x, int y, int w, int h, Resource* source, int srcX, int srcY, int blend,
                   float alpha);
    // With the alpha blend, the current alpha and a pixel-shader index the drawing does not
    // apply: the blit is drawn with the shader set for the whole document.
    HRESULT BitBltPS(int x, int y, int w, int h, Resource* source, int srcX, int srcY,
                     int pixelShader);
    // The source rectangle srcW x srcH stretched to w x h, with the current blend and alpha.
    HRESULT StretchBlt(int x, int y, int w, int h, Resource* source, int srcX, int srcY, int srcW,
                       int srcH);
    // Transforms of the blit queued last (none before the first blit of a frame): degrees
    // about z around (cx, cy); scaling around (cx, cy); a move.
    void BlitRotate(float angle, float cx, float cy);
    void BlitScale(float sx, float sy, float cx, float cy);
    void BlitTranslate(float x, float y);
    // The blend and alpha of later StretchBlt and BitBltPS calls.
    void SetBlend(int blend, float alpha);
    int SetBltOrder(int) { return 1; }

    void Clear();
    void ClearPending();
    // Moves the pending records behind the committed ones.
    void Submit();
    void ClearCommitted();
    // Makes a sprite of every committed blit, with the transforms queued after it, and empties
    // the committed lists.
    void BuildSprites();
    // Draws every built blit at its position plus (x, y) with its blend mode, then drops them.
    void Draw(float x, float y);

    std::vector<Record> PendingRecords() const;
    std::size_t BuiltCount() const;

    // The script methods that fill a queue, for the script class of any owner: QueueOf gives the
    // queue of the instance at stack index 1, null when that is not an owner. The methods return
    // nothing; a blit the queue refuses is no script error.
    struct ScriptMethod {
        const char* name;
        SQFUNCTION call;
        const char* text;
    };
    template <ShapeQueue* (*QueueOf)(HSQUIRRELVM)>
    static std::array<ScriptMethod, 9> ScriptMethods();

private:
    enum class ScriptCall {
        BitBlt,
        BitBltPS,
        StretchBlt,
        Rotate,
        Scale,
        Translate,
        SetBlend,
        BltOrder
    };
    static SQInteger CallFromScript(HSQUIRRELVM vm, ShapeQueue* queue, ScriptCall call);

    struct Entry {
        Record record;
        Sprite sprite;
    };
    HRESULT Queue(Record record, Resource* source);
    void AppendTransform(TransformKind kind, float a, float b, float c, float d);

    std::int32_t m_blend = 1;
    float m_alpha = 1.0f;
    std::vector<Record> m_pending;
    std::vector<TextureEntry> m_pendingTextures;
    std::vector<Record> m_committed;
    std::vector<TextureEntry> m_committedTextures;
    std::vector<Entry> m_built;
    // The vertices of the run being gathered by Draw, kept to spare an allocation a frame.
    std::vector<Sprite::Vertex> m_run;
    static constexpr std::size_t MaxRun = Sprite::MaxBatchQuads;
    mutable SpinLock m_pendingLock, m_committedLock, m_builtLock;
};

template <ShapeQueue* (*QueueOf)(HSQUIRRELVM)>
std::array<ShapeQueue::ScriptMethod, 9> ShapeQueue::ScriptMethods() {
    constexpr auto bitBlt = [](HSQUIRRELVM v) {
        return CallFromScript(v, QueueOf(v), ScriptCall::BitBlt);
    };
    return {{
        {"BitBlt", bitBlt,
         "(x, y, w, h, image, srcX, srcY, blend, alpha) draws w x h of the image resource from "
         "(srcX, srcY) at (x, y) this frame"},
        {"Blit", bitBlt, "(x, y, w, h, image, srcX, srcY, blend, alpha) as BitBlt"},
        {"BitBltPS",
         [](HSQUIRRELVM v) { return CallFromScript(v, QueueOf(v), ScriptCall::BitBltPS); },
         "(x, y, w, h, image, srcX, srcY, shader) BitBlt drawn with the document's pixel shader"},
        {"StretchBlt",
         [](HSQUIRRELVM v) { return CallFromScript(v, QueueOf(v), ScriptCall::StretchBlt); },
         "(x, y, w, h, image, srcX, srcY, srcW, srcH) draws srcW x srcH of the image stretched "
         "to w x h, with SetBlend's blend and alpha"},
        {"BlitRotate",
         [](HSQUIRRELVM v) { return CallFromScript(v, QueueOf(v), ScriptCall::Rotate); },
         "(degrees, cx, cy) turns the last blit about (cx, cy)"},
        {"BlitScale",
         [](HSQUIRRELVM v) { return CallFromScript(v, QueueOf(v), ScriptCall::Scale); },
         "(sx, sy, cx, cy) scales the last blit about (cx, cy)"},
        {"BlitTranslate",
         [](HSQUIRRELVM v) { return CallFromScript(v, QueueOf(v), ScriptCall::Translate); },
         "(x, y) moves the last blit"},
        {"SetBlend",
         [](HSQUIRRELVM v) { return CallFromScript(v, QueueOf(v), ScriptCall::SetBlend); },
         "(blend, alpha) the blend mode and opacity of later StretchBlt and BitBltPS calls"},
        {"SetBltOrder",
         [](HSQUIRRELVM v) { return CallFromScript(v, QueueOf(v), ScriptCall::BltOrder); },
         "(order) does nothing"},
    }};
}

} // namespace Mise
