// The player's drawing: the draw list, the state set-up around it, container layers that draw
// their descendants into a render target, pixel shaders and snapshots.
#include "mise/graphics/IGraphics.h"
#include "mise/graphics/IGraphics3D.h"
#include "mise/graphics/IGraphicsShader.h"
#include "mise/model/LayerLayout.h"
#include "mise/model/ParentChain.h"
#include "mise/player/Player.h"
#include "mise/resource/RenderTarget.h"
#include "platform/files/FailureReport.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Mise {
namespace {

using namespace port::d3d9;

D3DMATRIX ToMatrix(const std::array<float, 16>& values) {
    D3DMATRIX m;
    std::memcpy(m.m, values.data(), sizeof m.m);
    return m;
}

D3DMATRIX Identity() {
    D3DMATRIX m{};
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
    return m;
}

bool Hidden(const Layer& layer, std::int32_t templateLayerID, const ChainValues& values) {
    if (!layer.visible) return true;
    if (layer.layerID == templateLayerID) return false;
    const ChainSum* sum = values.Find(layer);
    return sum ? sum->hidden : SumChain(layer).hidden;
}

// The render target a layer without key frames shows, if its resource is one.
RenderTarget* ContainerTarget(const Layer& layer) {
    if (!layer.keyFrames.empty() || !layer.resource) return nullptr;
    void* target = nullptr;
    if (!layer.resource->QueryInterface(typeid(RenderTarget), &target)) return nullptr;
    return static_cast<RenderTarget*>(target);
}

// The nearest ancestor without key frames whose resource is a render target.
RenderTarget* NearestContainer(const Layer& layer) {
    RenderTarget* container = nullptr;
    VisitParentChain(layer, [&](const Layer& at) {
        if (&at != &layer) container = ContainerTarget(at);
        return !container;
    });
    return container;
}

// The nearest container above each layer asked about, found once for every layer met on the way
// up, so a frame's lookups cost what its layers number, however deep their chains.
class Containers {
public:
    RenderTarget* Above(const Layer& layer) {
        m_path.clear();
        m_onPath.clear();
        const Layer* at = &layer;
        LayerPtr hold;
        RenderTarget* found = nullptr;
        for (;;) {
            const auto known = m_above.find(at);
            if (known != m_above.end()) {
                found = known->second;
                break;
            }
            m_path.push_back(at);
            m_onPath.insert(at);
            hold = at->parent.lock();
            if (!hold) break;
            if ((found = ContainerTarget(*hold))) break;
            // A chain that comes back on itself is walked once round, for this layer alone.
            if (m_onPath.count(hold.get())) return NearestContainer(layer);
            at = hold.get();
        }
        for (const Layer* met : m_path) m_above[met] = found;
        return found;
    }

private:
    std::unordered_map<const Layer*, RenderTarget*> m_above;
    std::vector<const Layer*> m_path;
    std::unordered_set<const Layer*> m_onPath;
};

// The render and sampler states Draw keeps and puts back.
constexpr D3DRENDERSTATETYPE KeptStates[] = {
    D3DRS_SRCBLEND,       D3DRS_DESTBLEND, D3DRS_ALPHABLENDENABLE,         D3DRS_BLENDOP,
    D3DRS_CULLMODE,       D3DRS_SEPARATEALPHABLENDENABLE, D3DRS_SRCBLENDALPHA,
    D3DRS_DESTBLENDALPHA,
};

// The target that the drawing further up this thread has set (a player's own or a
// container's, or a snapshot's); none while nothing draws into a texture. A player without a
// target of its own draws into it, so a document drawn inside another document drawn into a
// texture lands in that texture, not on the screen.
thread_local const TexturePtr* t_outerTarget = nullptr;

TexturePtr OuterTarget() {
    return t_outerTarget ? *t_outerTarget : TexturePtr();
}

// Makes *current the outer target while it lives.
class DrawingInto {
public:
    explicit DrawingInto(const TexturePtr* current) : m_previous(t_outerTarget) {
        t_outerTarget = current;
    }
    ~DrawingInto() { t_outerTarget = m_previous; }
    DrawingInto(const DrawingInto&) = delete;
    DrawingInto& operator=(const DrawingInto&) = delete;

private:
    const TexturePtr* m_previous;
};

} // namespace

std::vector<Layer*> Player::DrawListLayers() const {
    std::lock_guard lock(m_lock);
    std::vector<Layer*> layers;
    for (const DrawEntry& entry : m_drawList) layers.push_back(entry.layer.get());
    return layers;
}

HRESULT Player::PrepareDraw() {
    if (m_suspended) return 0;
    MiseController* controller = Current();
    MiseData* document = controller ? controller->GetDocument() : nullptr;
    if (!document) return E_FAIL;
    if (!IsStaging() || !document->visible) return 0;

    // A script may end the stage, or stage afresh, which replaces the document under us.
    auto same = [&] { return IsStaging() && Current()->GetDocument() == document; };
    document->script.CallDraw();
    m_shapeQueue.Submit();
    for (std::size_t i = 0; same() && i < document->layers.size(); ++i) {
        LayerPtr layer = document->layers[i];
        layer->script.CallDraw();
        layer->GetShapeQueue().Submit();
    }
    if (!same()) return 0;

    HRESULT result = 0;
    {
        std::lock_guard lock(m_lock);
        if (m_release == Release::Deleted) m_release = Release::Redrawn;
        m_drawList.clear();
        const ChainValues values(document->layers);
        const ChainValues::InUse inUse(values);
        for (int a = int(document->layers.size()) - 1; a >= 0; --a) {
            LayerPtr layer = GetLayer(a);
            if (!layer || Hidden(*layer, document->templateLayerID, values)) continue;
            if (layer->UpdateShapeQueue() < 0) result = E_FAIL;
            KeyFrame* key = GetCurrentKey(a);
            LayoutPtr layout = key ? key->layout : nullptr;
            if (!layout) continue;
            m_drawList.push_back({layer, layout});
            if (layout->Update() < 0) result = E_FAIL;
        }
    }
    m_shapeQueue.BuildSprites();
    return result;
}

void Player::Draw(float x, float y) {
    MiseController* controller = Current();
    MiseData* document = controller ? controller->GetDocument() : nullptr;
    IGraphics* graphics = *GetGraphicsInstancePtr();
    if (m_suspended || !document || !IsStaging() || !graphics) return;
    // Held for the frame: what the resource hooks or a layout do cannot take it away meanwhile.
    const std::shared_ptr<Resource> targetHold = m_renderTargetHold.lock();
    RenderTarget* const target = targetHold ? m_renderTarget : nullptr;

    graphics->PushStateCache();
    const DWORD addressU = graphics->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
    const DWORD addressV = graphics->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_BORDER);
    std::array<DWORD, std::size(KeptStates)> kept{};
    for (std::size_t i = 0; i < kept.size(); ++i) kept[i] = graphics->GetRenderState(KeptStates[i]);
    graphics->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    graphics->SetAlphaBlend(true, false);

    auto* shaders = dynamic_cast<IGraphicsShader*>(graphics);
    bool shaderSet = false;
    if (shaders) {
        const int index = m_currentPixelShader;
        if (index < 0 || std::size_t(index) >= m_pixelShaders.size()) {
            shaders->SetPixelShader(pixel_shader_ptr());
        } else if (m_pixelShaders[std::size_t(index)]) {
            shaders->SetPixelShader(m_pixelShaders[std::size_t(index)]);
            shaderSet = true;
        }
    }
    const D3DCOLOR canvas = D3DCOLOR_ARGB(document->canvasA, document->canvasR,
                                          document->canvasG, document->canvasB);
    if (target) {
        graphics->SetRenderTarget(target->texture, 0);
        graphics->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, canvas, 1.0f, 0);
    }
    int w = 0, h = 0;
    graphics->GetRenderTargetSize(&w, &h);
    if (auto* transform = dynamic_cast<IGraphics3D*>(graphics)) {
        transform->SetWorld(Identity());
        const float sw = float(document->screenWidth), sh = float(document->screenHeight);
        transform->SetProjectionOffset((sw - float(w)) * 0.5f - sw * 0.5f,
                                       (sh - float(h)) * 0.5f - sh * 0.5f);
        transform->SetProjection(ToMatrix(document->projection));
        transform->SetView(ToMatrix(document->view));
    }

    if (document->visible) DrawLayers(*document, target, x, y);

    if (shaders && shaderSet) shaders->SetPixelShader(pixel_shader_ptr());
    graphics->SetRenderState(D3DRS_SRCBLEND, kept[0]);
    graphics->SetRenderState(D3DRS_DESTBLEND, kept[1]);
    graphics->SetRenderState(D3DRS_BLENDOP, kept[3]);
    graphics->SetRenderState(D3DRS_ALPHABLENDENABLE, kept[2]);
    graphics->SetRenderState(D3DRS_CULLMODE, kept[4]);
    graphics->SetSamplerState(0, D3DSAMP_ADDRESSU, addressU);
    graphics->SetSamplerState(0, D3DSAMP_ADDRESSV, addressV);
    graphics->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, kept[5]);
    graphics->SetRenderState(D3DRS_SRCBLENDALPHA, kept[6]);
    graphics->SetRenderState(D3DRS_DESTBLENDALPHA, kept[7]);
    if (target) graphics->SetRenderTarget(OuterTarget(), 0);
    graphics->PopStateCache();
}

void Player::DrawLayers(MiseData& document, RenderTarget* target, float x, float y) {
    IGraphics& graphics = **GetGraphicsInstancePtr();
    // The list's storage is kept from frame to frame; a draw that re-enters the player (a
    // layout drawing its own player) starts from an empty list of its own.
    std::vector<ResourcePtr> resources = std::move(m_drawnResources);
    resources.assign(document.resources.begin(), document.resources.end());
    for (const ResourcePtr& resource : resources) resource->PreDraw();
    {
        std::lock_guard lock(m_lock);
        const TexturePtr outside = OuterTarget();
        // What the layouts below draw into, for the players they draw in turn.
        TexturePtr current = outside;
        DrawingInto into(&current);
        auto setTarget = [&](const TexturePtr& texture) {
            current = texture;
            graphics.SetRenderTarget(texture, 0);
        };
        const D3DCOLOR clear = D3DCOLOR_ARGB(0, document.canvasR, document.canvasG,
                                             document.canvasB);
        // Every container above a layer that draws is cleared, once: the walk up from a layer
        // stops where an earlier one passed.
        std::unordered_set<const Layer*> met;
        for (const DrawEntry& entry : m_drawList) {
            for (LayerPtr at = entry.layer->parent.lock(); at && met.insert(at.get()).second;
                 at = at->parent.lock()) {
                if (RenderTarget* container = ContainerTarget(*at)) {
                    setTarget(container->texture);
                    graphics.Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, 1.0f,
                                   0);
                }
            }
        }
        const ChainValues values(document.layers);
        const ChainValues::InUse inUse(values);
        Containers containers;
        // The player's own target; the draw offset applies only outside render targets.
        float ownX = x, ownY = y;
        auto ownTarget = [&] {
            if (target) {
                setTarget(target->texture);
                ownX = ownY = 0.0f;
            } else {
                setTarget(outside);
                ownX = x;
                ownY = y;
            }
        };
        ownTarget();
        float drawX = ownX, drawY = ownY;
        RenderTarget* inside = nullptr;
        for (const DrawEntry& entry : m_drawList) {
            RenderTarget* container = containers.Above(*entry.layer);
            if (container && container != inside) {
                setTarget(container->texture);
                drawX = drawY = 0.0f;
                inside = container;
            } else if (!container && inside) {
                ownTarget();
                drawX = ownX;
                drawY = ownY;
                inside = nullptr;
            }
            // A failed layout does not stop the frame; Draw has no result to carry it.
            entry.layout->Draw(document.offsetX + drawX, document.offsetY + drawY);
            entry.layer->DrawShapeQueue(document.offsetX + drawX, document.offsetY + drawY);
        }
    }
    m_shapeQueue.Draw(document.offsetX, document.offsetY);
    for (const ResourcePtr& resource : resources) resource->PostDraw();
    resources.clear();
    m_drawnResources = std::move(resources);
}

bool Player::SetRenderTarget(RenderTarget* target) {
    m_renderTargetHold = target ? target->Self() : nullptr;
    m_renderTarget = target;
    return true;
}

RenderTarget* Player::GetRenderTarget() const {
    return m_renderTargetHold.expired() ? nullptr : m_renderTarget;
}

// Pixel shaders.

int Player::CreatePixelShader(const char* source) {
    if (!source) return -1;
    auto* shaders = dynamic_cast<IGraphicsShader*>(*GetGraphicsInstancePtr());
    if (!shaders) return int(m_pixelShaders.size()) - 1;
    pixel_shader_ptr shader = shaders->CreatePixelShader(source);
    if (!shader) return -1;
    m_pixelShaders.push_back(shader);
    return int(m_pixelShaders.size()) - 1;
}

HRESULT Player::ReleasePixelShader(int index) {
    if (index < 0 || std::size_t(index) >= m_pixelShaders.size()) return E_FAIL;
    if (index == m_currentPixelShader) m_currentPixelShader = -1;
    pixel_shader_ptr& cell = m_pixelShaders[std::size_t(index)];
    if (!cell) return E_FAIL;
    // The cell alone is emptied: a copy held elsewhere keeps its shader.
    cell = pixel_shader_ptr();
    return 0;
}

int Player::SetCurrentPixelShader(int index) {
    if (index >= 0 && std::size_t(index) >= m_pixelShaders.size()) return E_FAIL;
    const int previous = m_currentPixelShader;
    m_currentPixelShader = index;
    return previous;
}

// Snapshots.

std::shared_ptr<RenderTarget> Player::CreateBackbufferSnap() {
    if (!IsStaging()) return nullptr;
    auto* made = new RenderTarget();
    ResourcePtr resource = made->Self();
    if (m_stagedController->AddResource(resource) < 0) {
        made->ReleaseSelf();
        return nullptr;
    }
    NameNewResource(*made);
    made->stTextureName.clear();
    if (!made->CaptureBackBuffer()) {
        m_stagedController->DeleteResourceById(made->resourceID);
        return nullptr;
    }
    // A snapshot holds the screen from the next draw on; later copies wait for SetCapture.
    made->SetCapture();
    made->AddToTable(m_environment.GetSlot("resource"), nullptr);
    NoteMade(resource);
    return std::static_pointer_cast<RenderTarget>(resource);
}

std::shared_ptr<RenderTarget> Player::CreateLayerSnap(Layer* layer) {
    if (!IsStaging() || !layer || layer->keyFrames.empty() || !layer->keyFrames.front()->layout)
        return nullptr;
    IGraphics* graphics = *GetGraphicsInstancePtr();
    if (!graphics) return nullptr;
    std::shared_ptr<void> graphicsLock = graphics->Lock();
    LayoutPtr layout = layer->keyFrames.front()->layout;

    // The layout is prepared and drawn as if the layer stood alone at the origin.
    struct Alone {
        Layer& layer;
        std::weak_ptr<Layer> parent;
        std::int32_t parentID;
        bool visible;
        explicit Alone(Layer& l)
            : layer(l), parent(l.parent), parentID(l.parentID), visible(l.visible) {
            layer.parent.reset();
            layer.parentID = -1;
        }
        ~Alone() {
            layer.parent = parent;
            layer.parentID = parentID;
            layer.visible = visible;
        }
    };
    {
        Alone alone(*layer);
        layout->Update();
    }
    float width = 0.0f, height = 0.0f;
    layout->GetLayerSize(width, height);

    auto* made = new RenderTarget();
    ResourcePtr resource = made->Self();
    if (m_stagedController->AddResource(resource) < 0) {
        made->ReleaseSelf();
        return nullptr;
    }
    NameNewResource(*made);
    made->stTextureName.clear();
    if (!made->CreateBuffer(int(width), int(height), int(D3DFMT_A8R8G8B8))) {
        m_stagedController->DeleteResourceById(made->resourceID);
        return nullptr;
    }
    // A target the device refused has no texture: drawing "into" it would draw on the screen.
    // A scene that does not begin leaves the snapshot as it was made, cleared, and it is
    // published all the same.
    if (made->texture && graphics->BeginScene() < 0) {
        VL4::ReportFailure(m_stagedDocument ? m_stagedDocument->ReportName() : std::string("document"),
                           "Faild to create snapshot.");
    } else if (made->texture) {
        const DWORD addressU = graphics->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        const DWORD addressV = graphics->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
        const DWORD srcBlend = graphics->GetRenderState(D3DRS_SRCBLEND);
        const DWORD destBlend = graphics->GetRenderState(D3DRS_DESTBLEND);
        const DWORD blendOp = graphics->GetRenderState(D3DRS_BLENDOP);
        const DWORD alphaBlend = graphics->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        graphics->SetRenderTarget(made->texture, 0);
        graphics->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        {
            DrawingInto into(&made->texture);
            Alone alone(*layer);
            layer->visible = true;
            layout->Draw(-layer->dst_x, -layer->dst_y);
        }
        made->SaveToSystemMemory();
        // Cleared and drawn here: the first clear a new target waits for would wipe it.
        made->clearPending = false;
        graphics->SetRenderTarget(TexturePtr(), 0);
        graphics->SetRenderState(D3DRS_SRCBLEND, srcBlend);
        graphics->SetRenderState(D3DRS_DESTBLEND, destBlend);
        graphics->SetRenderState(D3DRS_BLENDOP, blendOp);
        graphics->SetRenderState(D3DRS_ALPHABLENDENABLE, alphaBlend);
        graphics->SetSamplerState(0, D3DSAMP_ADDRESSU, addressU);
        graphics->SetSamplerState(0, D3DSAMP_ADDRESSV, addressV);
        graphics->EndScene();
    }
    made->AddToTable(m_environment.GetSlot("resource"), nullptr);
    NoteMade(resource);
    return std::static_pointer_cast<RenderTarget>(resource);
}

} // namespace Mise
