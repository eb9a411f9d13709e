/*
 * Runs a Direct3D 9 device on an OpenGL 3.3 core context made through SDL. Init must succeed
 * before anything else: it makes the context and names its thread the render thread, and
 * MakeCurrent and ReleaseCurrent move that role. State setters store into tables under one
 * recursive lock, while creation hands out objects that belong to the caller. Held draws and
 * kept-back clears wait in the shared GL record and go out before a present or before the context
 * is given up. Drawing goes to a back buffer texture, which Present copies into the window; Reset
 * rebuilds that texture and the default state.
 */
#include "port/d3d9/Device.h"

#include "port/d3d9/DeviceGL.h"
#include "port/d3d9/Formats.h"
#include "port/d3d9/ShaderContract.h"
#include "port/os/DisplayWatch.h"
#include "port/os/FullScreenCover.h"
#include "port/os/PicturePlace.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace port::d3d9 {

using Lock = std::lock_guard<std::recursive_mutex>;

namespace {

// The stream ring starts with room for a light frame of user-memory draws (the driver clears
// every byte it is given at the first draw) and grows while it comes round to draws still
// running, up to room for a heavy frame.
constexpr std::size_t kStreamRingBytes = std::size_t(1) << 20;
// The ring may grow sixteenfold, from 1 MiB to 16 MiB.
constexpr std::size_t kStreamRingLimit = std::size_t(16) << 20;
// Draw records: 320 bytes a draw, a frame of thirty thousand sprites takes about 10 MiB.
constexpr std::size_t kRecordRingBytes = std::size_t(1) << 20;
// At 320 bytes a record, 64 MiB holds about 209,000 draws, several times the heavy frame reckoned
// above.
constexpr std::size_t kRecordRingLimit = std::size_t(64) << 20;

// Direct3D passes float render states as the raw bits of the float in a DWORD, so 1.0f is stored
// as 0x3F800000 and not as the integer 1. A numeric cast in its place would give a wrong value to
// whoever reads the bits back as a float.
constexpr DWORD FloatBits(float f) {
    return std::bit_cast<DWORD>(f);
}

// Direct3D 9's defaults of the render states that do not start at zero; the depth test's
// follows the automatic depth surface.
const std::pair<D3DRENDERSTATETYPE, DWORD> kRenderStateDefaults[] = {
    {D3DRS_FILLMODE, D3DFILL_SOLID},
    {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
    {D3DRS_ZWRITEENABLE, TRUE},
    {D3DRS_LASTPIXEL, TRUE},
    {D3DRS_SRCBLEND, D3DBLEND_ONE},
    {D3DRS_DESTBLEND, D3DBLEND_ZERO},
    {D3DRS_CULLMODE, D3DCULL_CCW},
    {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
    {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
    {D3DRS_FOGSTART, FloatBits(0.0f)},
    {D3DRS_FOGEND, FloatBits(1.0f)},
    {D3DRS_FOGDENSITY, FloatBits(1.0f)},
    {D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILPASS, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},
    {D3DRS_STENCILMASK, 0xFFFFFFFF},
    {D3DRS_STENCILWRITEMASK, 0xFFFFFFFF},
    {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF},
    {D3DRS_CLIPPING, TRUE},
    {D3DRS_LIGHTING, TRUE},
    {D3DRS_COLORVERTEX, TRUE},
    {D3DRS_LOCALVIEWER, TRUE},
    {D3DRS_DIFFUSEMATERIALSOURCE, 1},  // colour 1
    {D3DRS_SPECULARMATERIALSOURCE, 2}, // colour 2
    {D3DRS_POINTSIZE, FloatBits(1.0f)},
    {D3DRS_POINTSIZE_MIN, FloatBits(1.0f)},
    {D3DRS_POINTSCALE_A, FloatBits(1.0f)},
    {D3DRS_POINTSIZE_MAX, FloatBits(64.0f)},
    {D3DRS_MULTISAMPLEANTIALIAS, TRUE},
    {D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF},
    {D3DRS_DEBUGMONITORTOKEN, 0xBAADCAFE},
    {D3DRS_COLORWRITEENABLE, 0xF},
    {D3DRS_BLENDOP, D3DBLENDOP_ADD},
    {D3DRS_POSITIONDEGREE, 3}, // cubic
    {D3DRS_NORMALDEGREE, 1},   // linear
    {D3DRS_MINTESSELLATIONLEVEL, FloatBits(1.0f)},
    {D3DRS_MAXTESSELLATIONLEVEL, FloatBits(1.0f)},
    {D3DRS_ADAPTIVETESS_W, FloatBits(1.0f)},
    {D3DRS_CCW_STENCILFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_CCW_STENCILZFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_CCW_STENCILPASS, D3DSTENCILOP_KEEP},
    {D3DRS_CCW_STENCILFUNC, D3DCMP_ALWAYS},
    {D3DRS_COLORWRITEENABLE1, 0xF},
    {D3DRS_COLORWRITEENABLE2, 0xF},
    {D3DRS_COLORWRITEENABLE3, 0xF},
    {D3DRS_BLENDFACTOR, 0xFFFFFFFF},
    {D3DRS_SRCBLENDALPHA, D3DBLEND_ONE},
    {D3DRS_DESTBLENDALPHA, D3DBLEND_ZERO},
    {D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD},
};

// Where a present of the whole back buffer lands in a window of ww x wh: the whole window, as
// Direct3D stretches it. In full screen the back buffer has the mode's size, except at the
// desktop's own size, where a smaller picture keeps its size, centred with black around it.
RECT WholePicturePlace(const RECT& src, int ww, int wh, bool fullScreen) {
    // A 1280 x 720 source in a 1920 x 1080 full-screen window gives x = 320 and y = 180, so the
    // result is {320, 180, 1600, 900}. One side larger than the window is enough to choose
    // stretching over the whole window instead, since centring would then give a negative origin.
    const LONG w = src.right - src.left, h = src.bottom - src.top;
    if (!fullScreen || w > ww || h > wh) return RECT{0, 0, ww, wh};
    const LONG x = (ww - w) / 2, y = (wh - h) / 2;
    return RECT{x, y, x + w, y + h};
}

// The window's framebuffer, bound for drawing, is black where the picture at `place` (in the
// framebuffer's pixels) does not cover it, and the pointer is read where the picture is, at the
// scale it is shown at. The pointer comes in window coordinates, which are not the framebuffer's
// pixels where the window system scales the window.
void ShowPictureAt(SDL_Window* window, const RECT& source, const RECT& place, int ww, int wh) {
    // A picture that covers the whole framebuffer needs no clear. Otherwise the clear has to come
    // before the blit in Present, which then lays the picture over the black.
    if (place.left > 0 || place.top > 0 || place.right < ww || place.bottom < wh) {
        const float black[4] = {0, 0, 0, 1};
        glClearBufferfv(GL_COLOR, 0, black);
    }
    // SDL gives the window's size in window coordinates here, while ww and wh are drawable pixels.
    // On a scaled display the two differ, for example 1920 x 1080 against 3840 x 2160.
    int lw = 0, lh = 0;
    SDL_GetWindowSize(window, &lw, &lh);
    // Without a usable window size, one window unit is taken as one pixel, which also keeps zero
    // sizes out of the conversion below.
    if (lw <= 0 || lh <= 0) {
        lw = ww;
        lh = wh;
    }
    // The framebuffer itself is described as a picture of ww x wh pixels filling the window, so
    // its own conversion can turn the pixel rectangle `place` into window coordinates.
    const port::os::PicturePlace framebuffer{ww, wh, {0, 0, lw, lh}}; // fills the window
    port::os::PicturePlace shown;
    // The picture's size is that of the source and not of the place it lands in, so pointer
    // positions come out in back buffer pixels even when the picture is stretched.
    shown.width = int(source.right - source.left);
    shown.height = int(source.bottom - source.top);
    shown.place =
        framebuffer.InWindow({int(place.left), int(place.top), int(place.right - place.left),
                              int(place.bottom - place.top)});
    port::os::SetPicturePlace(SDL_GetWindowID(window), shown);
}

} // namespace

// Makes no OpenGL call: there is no context until Init, and IsRenderThread answers false until
// then. The reference taken on d3d keeps the parent object alive as long as the device. The core
// is held by shared pointer and points back at the device, a link the destructor cuts first.
IDirect3DDevice9::IDirect3DDevice9(IDirect3D9* d3d, HWND window, const D3DPRESENT_PARAMETERS& p)
    : d3d_(ComPtr<IDirect3D9>::Share(d3d)), window_(window), params_(p),
      core_(std::make_shared<DeviceCore>()), gl_(std::make_unique<GL>()) {
    core_->SetDevice(this);
}

// Works in a fixed order: complete the parameters, make the context, make the GL objects, install
// the core's callbacks, compile the fixed-function shaders, then set the window mode, the states
// and the surfaces. A failure returns early and leaves what was already made to the destructor.
HRESULT IDirect3DDevice9::Init() {
    // A zero width or height means the window's size, and each is filled in separately. The floor
    // of 1 keeps a window that reports no size from giving an empty back buffer.
    if (params_.BackBufferWidth == 0 || params_.BackBufferHeight == 0) {
        int w = 0, h = 0;
        SDL_GetWindowSize(window_, &w, &h);
        if (params_.BackBufferWidth == 0) params_.BackBufferWidth = UINT(std::max(w, 1));
        if (params_.BackBufferHeight == 0) params_.BackBufferHeight = UINT(std::max(h, 1));
    }
    if (params_.BackBufferFormat == D3DFMT_UNKNOWN) params_.BackBufferFormat = D3DFMT_X8R8G8B8;
    if (params_.BackBufferCount == 0) params_.BackBufferCount = 1;

    // SDL reads these attributes when it creates a context, so they have to be set before the call
    // below.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    context_ = SDL_GL_CreateContext(window_);
    if (!context_) {
        std::fprintf(stderr, "d3d9: no OpenGL 3.3 context: %s\n", SDL_GetError());
        return D3DERR_NOTAVAILABLE;
    }
    SDL_GL_MakeCurrent(window_, context_);
    // The thread that runs Init becomes the render thread. This must come before the shaders and
    // surfaces are made, as code that asks IsRenderThread would otherwise take this thread for a
    // stranger.
    core_->SetRenderThread(std::this_thread::get_id());

    // A core profile context refuses to draw without a vertex array object, so one is made and
    // stays bound for the life of the context. MakeCurrent binds it again.
    glGenVertexArrays(1, &gl_->vao);
    glBindVertexArray(gl_->vao);
    // plainFbo is the fallback draw framebuffer: drawFbo goes back to it when a kept framebuffer
    // in use is deleted. The read and blit framebuffers are separate so that copies need not
    // disturb its attachments.
    glGenFramebuffers(1, &gl_->plainFbo);
    gl_->drawFbo = gl_->plainFbo;
    glGenFramebuffers(1, &gl_->readFbo);
    glGenFramebuffers(1, &gl_->blitFbo);
    glGenSamplers(GLsizei(kMaxSamplers), gl_->samplers.data());
    // Unit i samples through sampler object i for good.
    for (GLuint i = 0; i < kMaxSamplers; ++i)
        glBindSampler(i, gl_->samplers[i]);
    // epoxy reports the version as ten times the major number plus the minor, so 44 means OpenGL
    // 4.4, where both features tested here became core. Older contexts may still offer them as
    // extensions.
    gl_->haveMirrorOnce =
        epoxy_gl_version() >= 44 || epoxy_has_gl_extension("GL_ARB_texture_mirror_clamp_to_edge");
    gl_->haveBufferStorage =
        epoxy_gl_version() >= 44 || epoxy_has_gl_extension("GL_ARB_buffer_storage");
    gl_->ring.Init(gl_->haveBufferStorage, kStreamRingBytes, kStreamRingLimit);
    // Records are written a few hundred bytes a draw: only into a buffer that stays mapped.
    gl_->haveDrawRecords = gl_->haveBufferStorage &&
                           epoxy_has_gl_extension("GL_ARB_shader_draw_parameters") &&
                           epoxy_has_gl_extension("GL_ARB_shader_storage_buffer_object");
    if (gl_->haveDrawRecords) gl_->records.Init(true, kRecordRingBytes, kRecordRingLimit);
    // Whatever changes an object sends the held draws and does the kept-back clears first.
    core_->SetDrawSender([this] {
        // Draws go out before clears, the same order that SetStateCaching, ReleaseCurrent and
        // Present keep. The callback captures the device, so the destructor takes it out of the
        // core before the device's parts go.
        gl_->batch.Send();
        ApplyPendingClears();
    });
    // OpenGL may give a deleted name to the next object made. Anything remembered by name must
    // therefore be dropped when the name dies, or a later texture could receive an old clear or be
    // taken for an attachment of an old framebuffer. The callback holds a plain pointer to the GL
    // record, so it must be removed before that record is destroyed.
    core_->SetDeletionWatcher([gl = gl_.get()](DeviceCore::GLKind kind, unsigned name) {
        // Depth surfaces are matched as renderbuffers and colour targets as textures. The two
        // kinds have separate name spaces, so renderbuffer 5 and texture 5 are different objects
        // and the kind has to be compared along with the name.
        const bool depth = kind == DeviceCore::GLKind::Renderbuffer;
        if (!depth && kind != DeviceCore::GLKind::Texture) return;
        std::erase_if(gl->pendingClears,
                      [&](const PendingClear& e) { return e.depth == depth && e.name == name; });
        std::erase_if(gl->framebuffers.kept, [&](const TargetFramebuffer& f) {
            const bool holds =
                depth ? f.depth == name
                      : std::find(f.colors.begin(), f.colors.end(), name) != f.colors.end();
            if (!holds) return false;
            // The held draws go to the framebuffer bound now, which may be this one.
            gl->batch.Send();
            // Deleting the bound framebuffer makes OpenGL fall back to framebuffer 0. The
            // remembered binding would then be false, and a later bind of a reused name could be
            // skipped.
            if (gl->bound.drawFbo == f.fbo) gl->bound.drawFbo = GLBound::kUnknown;
            // The framebuffer chosen for drawing is going away, so drawing returns to the plain
            // one, and the dirty flag has the targets attached again.
            if (gl->drawFbo == f.fbo) {
                gl->drawFbo = gl->plainFbo;
                gl->targetsDirty = true;
            }
            glDeleteFramebuffers(1, &f.fbo);
            return true;
        });
    });
    core_->SetCompressedTextures(epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc"));

    gl_->ffpVS = ComPtr<IDirect3DVertexShader9>::Adopt(
        new IDirect3DVertexShader9(this, FixedFunctionVertexBody(), true));
    gl_->ffpPS = ComPtr<IDirect3DPixelShader9>::Adopt(
        new IDirect3DPixelShader9(this, FixedFunctionPixelBody(), true));
    // Asking for the names compiles both shaders now, on the render thread, so a driver that
    // cannot build the fixed-function pair fails device creation instead of a later draw.
    if (!gl_->ffpVS->GLName() || !gl_->ffpPS->GLName()) return D3DERR_NOTAVAILABLE;

    // params_ must be complete by now: the default states read it for the depth test, and the
    // surfaces read it for their size and formats.
    ApplyWindowMode(params_);
    SetDefaultStates();
    return MakeImplicitSurfaces();
}

// Takes the device down in stages: it cuts the link from the core, drops bound state, then frees
// GL objects if the context can be made current on this thread. When it cannot, the explicit GL
// deletions are skipped, and the context itself is still deleted unless the display is lost.
IDirect3DDevice9::~IDirect3DDevice9() {
    core_->SetDevice(nullptr);
    // Clears still kept back have no use once the device goes, and dropping them leaves nothing to
    // apply to targets that are about to be released.
    gl_->pendingClears.clear();
    // State first: it holds references into the device's own objects.
    for (auto& t : targets_)
        t.Reset();
    depth_.Reset();
    for (auto& t : textures_)
        t.Reset();
    for (auto& s : streams_)
        s.buffer.Reset();
    indices_.Reset();
    decl_.Reset();
    vs_.Reset();
    ps_.Reset();
    if (context_) {
        // With the display gone, the window system's calls would go through a dead connection
        // and act on what its refused answers leave behind: what the context holds goes with
        // the process.
        const bool displayLost = port::os::IsDisplayLost();
        bool current = !displayLost && SDL_GL_MakeCurrent(window_, context_) == 0;
        // The last release may happen on another thread than the one that drew. The role follows
        // the context, so that releases below are treated as coming from the render thread.
        if (current) core_->SetRenderThread(std::this_thread::get_id());
        if (current) gl_->batch.Send();
        // Both callbacks are removed before the remaining objects are released. They reach into
        // the device and its GL record, which are being emptied from here on.
        core_->SetDrawSender(nullptr);
        core_->SetDeletionWatcher(nullptr);
        backBuffer_.Reset();
        autoDepth_.Reset();
        gl_->fvfDecls.clear();
        gl_->ffpVS.Reset();
        gl_->ffpPS.Reset();
        if (current) {
            // Runs after the resets above, so that the programs linked from shaders released there
            // are dropped too. It still needs the context, which is given up at the end of this
            // block.
            FlushDeletions();
            for (auto& [key, prog] : gl_->programs)
                glDeleteProgram(prog.name);
            glDeleteSamplers(GLsizei(kMaxSamplers), gl_->samplers.data());
            for (const SamplerObject& o : gl_->samplerCache.kept)
                glDeleteSamplers(1, &o.name);
            gl_->ring.Destroy();
            gl_->records.Destroy();
            for (const TargetFramebuffer& f : gl_->framebuffers.kept)
                glDeleteFramebuffers(1, &f.fbo);
            gl_->framebuffers.kept.clear();
            glDeleteFramebuffers(1, &gl_->plainFbo);
            glDeleteFramebuffers(1, &gl_->readFbo);
            glDeleteFramebuffers(1, &gl_->blitFbo);
            glDeleteVertexArrays(1, &gl_->vao);
            SDL_GL_MakeCurrent(window_, nullptr);
        }
        // The context is deleted even when it could not be made current, since the window system
        // frees what it holds. With the display lost this call would also use the dead connection,
        // so it is left out.
        if (!displayLost) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
    }
    // The core is shared and may outlive the device, so it is told last that no context is left.
    core_->ContextGone();
}

// Makes the surfaces the device itself owns and binds them as the first target and the depth
// surface. Init and Reset both call it after setting params_. Extra render targets are unbound,
// and viewport and scissor return to full size.
HRESULT IDirect3DDevice9::MakeImplicitSurfaces() {
    // The back buffer is an ordinary render-target texture and not the window's framebuffer, which
    // is why Present has to copy it. Any requested format other than A8R8G8B8 becomes X8R8G8B8.
    backBuffer_ = ComPtr<IDirect3DTexture9>::Adopt(new IDirect3DTexture9(
        this, params_.BackBufferWidth, params_.BackBufferHeight, 1, D3DUSAGE_RENDERTARGET,
        params_.BackBufferFormat == D3DFMT_A8R8G8B8 ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8,
        D3DPOOL_DEFAULT, true));
    ComPtr<IDirect3DSurface9> surface;
    backBuffer_->GetSurfaceLevel(0, surface.Put());
    targets_[0] = surface;
    for (std::size_t i = 1; i < targets_.size(); ++i)
        targets_[i].Reset();
    autoDepth_.Reset();
    depth_.Reset();
    if (params_.EnableAutoDepthStencil) {
        // A format that is no depth format does not fail the device: D24S8 is used in its place.
        D3DFORMAT f = IsDepthFormat(params_.AutoDepthStencilFormat) ? params_.AutoDepthStencilFormat
                                                                    : D3DFMT_D24S8;
        autoDepth_ = ComPtr<IDirect3DSurface9>::Adopt(new IDirect3DSurface9(
            this, IDirect3DSurface9::Kind::DepthStencil, params_.BackBufferWidth,
            params_.BackBufferHeight, f, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL, true));
        depth_ = autoDepth_;
    }
    viewport_ = {0, 0, params_.BackBufferWidth, params_.BackBufferHeight, 0.0f, 1.0f};
    scissor_ = {0, 0, LONG(params_.BackBufferWidth), LONG(params_.BackBufferHeight)};
    gl_->targetsDirty = true;
    return D3D_OK;
}

// Fills the tables that hold render, sampler and stage states and makes no OpenGL call. The zero
// fill comes first, so a state absent from the defaults table starts at 0. Shader constants, bound
// textures and streams are not touched.
void IDirect3DDevice9::SetDefaultStates() {
    rs_.fill(0);
    for (const auto& [state, value] : kRenderStateDefaults)
        rs_[state] = value;
    // Depends on params_, so Reset must store the new parameters before it calls this. With no
    // automatic depth surface the depth test starts off.
    rs_[D3DRS_ZENABLE] = params_.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;

    for (auto& s : ss_) {
        s.fill(0);
        s[D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
        s[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
        s[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        s[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
        s[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        s[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        s[D3DSAMP_MAXANISOTROPY] = 1;
    }
    // Only stage 0 starts enabled: it multiplies texture by current colour and takes its alpha
    // from the texture. Stage i reads texture coordinate set i until told otherwise.
    for (DWORD i = 0; i < kMaxTextureStages; ++i) {
        auto& t = tss_[i];
        t.fill(0);
        t[D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        t[D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        t[D3DTSS_TEXCOORDINDEX] = i;
        t[D3DTSS_COLORARG0] = D3DTA_CURRENT;
        t[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
        t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    }
    // An empty list stands for identity everywhere, because GetTransform answers identity for a
    // transform that has no entry.
    transforms_.clear();
}

// ---------------------------------------------------------------- threads and deletion

HRESULT IDirect3DDevice9::MakeCurrent() {
    // Takes the context over on the calling thread. A context can be current on one thread at a
    // time, so the previous thread has to call ReleaseCurrent first, or SDL's refusal comes back
    // as an error.
    Lock lock(mu_);
    if (port::os::IsDisplayLost()) return D3DERR_INVALIDCALL;
    if (SDL_GL_MakeCurrent(window_, static_cast<SDL_GLContext>(context_)) != 0)
        return D3DERR_INVALIDCALL;
    core_->SetRenderThread(std::this_thread::get_id());
    glBindVertexArray(gl_->vao);
    // Nothing remembered about bindings is relied on after a change of thread, so state is set
    // anew rather than skipped as unchanged.
    gl_->bound.Forget();
    return D3D_OK;
}

void IDirect3DDevice9::SetStateCaching(bool on) {
    Lock lock(mu_);
    // Draws already held were gathered under the old setting, so they go out before the switch.
    // Forgetting the remembered bindings afterwards makes both modes start from the same point.
    if (IsRenderThread()) gl_->batch.Send();
    ApplyPendingClears();
    gl_->caching = on;
    gl_->bound.Forget();
}

// Turns off the features found beyond plain OpenGL 3.3, so that the device takes its fallback
// paths. With haveDrawRecords off, StreamsDrawConstants answers false from here on.
void IDirect3DDevice9::LimitToGL33Core() {
    Lock lock(mu_);
    gl_->haveBufferStorage = false;
    gl_->haveDrawRecords = false;
    core_->SetCompressedTextures(false);
    if (IsRenderThread()) {
        gl_->batch.Send();
        ApplyPendingClears();
        // The ring was set up for buffer storage if the context had it, so it is set up again
        // without. Held draws were sent first because their vertices may lie in the old buffer.
        gl_->ring.Init(false, kStreamRingBytes, kStreamRingLimit);
    }
}

std::uint64_t IDirect3DDevice9::DrawCallsMade() const {
    Lock lock(mu_);
    return gl_->batch.Calls();
}

// Draw records need both the GL features and state caching, so SetStateCaching(false) also turns
// them off. CreateShaderFromGLSL asks this to decide which form of a shader to compile.
bool IDirect3DDevice9::StreamsDrawConstants() const {
    Lock lock(mu_);
    return gl_->haveDrawRecords && gl_->caching;
}

HRESULT IDirect3DDevice9::ReleaseCurrent() {
    Lock lock(mu_);
    if (!IsRenderThread()) return D3DERR_INVALIDCALL;
    // Held draws and kept-back clears need the context, so they must go out before it is unbound
    // below.
    gl_->batch.Send();
    ApplyPendingClears();
    if (!port::os::IsDisplayLost()) SDL_GL_MakeCurrent(window_, nullptr);
    // A default thread id equals that of no running thread, so IsRenderThread is false everywhere
    // until some thread calls MakeCurrent.
    core_->SetRenderThread(std::thread::id());
    return D3D_OK;
}

bool IDirect3DDevice9::IsRenderThread() const {
    // context_ is null before Init and after a failed Init, which keeps GL work away from a device
    // without a context.
    return context_ && core_->IsRenderThread();
}

// Takes the serials handed back by the core's flush and deletes each linked program made from a
// shader with such a serial. One shader may be linked with several partners, so the whole map is
// searched for each serial. Must run with the context current.
void IDirect3DDevice9::FlushDeletions() {
    for (unsigned serial : core_->Flush()) {
        for (auto it = gl_->programs.begin(); it != gl_->programs.end();) {
            if (it->first.vs == serial || it->first.ps == serial) {
                // Held draws may still use this program, so they are sent before it is deleted.
                gl_->batch.Send();
                glDeleteProgram(it->second.name);
                // The owners point at entries of the map. Erasing the entry would leave such a
                // pointer dangling, and a new program stored at the same address would wrongly
                // pass for the one whose constants were uploaded.
                if (gl_->vc.owner == &it->second) gl_->vc.owner = nullptr;
                if (gl_->pc.owner == &it->second) gl_->pc.owner = nullptr;
                gl_->bound.program = GLBound::kUnknown;
                it = gl_->programs.erase(it);
            } else {
                ++it;
            }
        }
    }
}

// ---------------------------------------------------------------- loss, reset, present

void IDirect3DDevice9::SimulateDeviceLoss(UINT pollsWhileLost) {
    Lock lock(mu_);
    // With zero polls the device skips the lost stage and can be reset at once.
    loss_ = pollsWhileLost ? LossState::Lost : LossState::NotReset;
    lostPolls_ = pollsWhileLost;
}

HRESULT IDirect3DDevice9::TestCooperativeLevel() {
    Lock lock(mu_);
    switch (loss_) {
    case LossState::Ok:
        return D3D_OK;
    case LossState::Lost:
        // The poll that uses up the count still answers lost. With pollsWhileLost = 2 the first
        // two calls return D3DERR_DEVICELOST, and the third returns D3DERR_DEVICENOTRESET until a
        // Reset succeeds.
        if (lostPolls_ > 0 && --lostPolls_ == 0) loss_ = LossState::NotReset;
        return D3DERR_DEVICELOST;
    case LossState::NotReset:
        return D3DERR_DEVICENOTRESET;
    }
    return D3D_OK;
}

// Chooses between three window states: desktop full screen when no refresh rate is named, a real
// mode change when one is, and a plain window. Init calls it once; Reset calls it only when
// something it depends on has changed.
void IDirect3DDevice9::ApplyWindowMode(const D3DPRESENT_PARAMETERS& p) {
    if (!p.Windowed && p.FullScreen_RefreshRateInHz == 0) {
        // The desktop's own mode: full screen at its size, without a change of mode.
        SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
        port::os::CoverDisplayWhereNoWindowManagerDoes(window_);
    } else if (!p.Windowed) {
        SDL_DisplayMode mode{};
        mode.format = SDL_PIXELFORMAT_RGB888;
        mode.w = int(p.BackBufferWidth);
        mode.h = int(p.BackBufferHeight);
        mode.refresh_rate = int(p.FullScreen_RefreshRateInHz);
        SDL_SetWindowDisplayMode(window_, &mode);
        SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN);
        port::os::CoverDisplayWhereNoWindowManagerDoes(window_);
    } else if (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) {
        // SDL's desktop full-screen flag contains the bit tested here, so both kinds of full
        // screen are left. A window that is not in full screen is not touched.
        SDL_SetWindowFullscreen(window_, 0);
    }
}

// Unbinds the resources first, then checks that the application holds nothing of the default pool,
// and only then takes the new parameters. A device still in the Lost state is refused before
// anything changes; one in the NotReset state, or a working one, may go on.
HRESULT IDirect3DDevice9::Reset(D3DPRESENT_PARAMETERS* params) {
    Lock lock(mu_);
    if (!params) return D3DERR_INVALIDCALL;
    if (loss_ == LossState::Lost) return D3DERR_DEVICELOST;
    if (IsRenderThread()) gl_->batch.Send();
    // What a reset leaves in the surfaces is undefined: kept-back clears are dropped.
    gl_->pendingClears.clear();
    // Reset unbinds everything, as the platform does; what the application still holds of the
    // default pool then makes it fail.
    for (std::size_t i = 1; i < targets_.size(); ++i)
        targets_[i].Reset();
    for (auto& t : textures_)
        t.Reset();
    for (auto& s : streams_)
        s = {};
    indices_.Reset();
    targets_[0].Reset();
    depth_.Reset();
    // One reference is the device's own, so a count above 1 means someone else holds the surface.
    // The bound target and depth surface were released just before so that they do not count.
    bool backBufferHeld = backBuffer_->RefCount() > 1;
    bool depthHeld = autoDepth_ && autoDepth_->RefCount() > 1;
    if (core_->DefaultPoolLive() > 0 || backBufferHeld || depthHeld) {
        // On failure the old back buffer and depth surface are bound again, so the device keeps a
        // valid first target. The resources unbound above stay unbound, and Present refuses until
        // a later Reset succeeds.
        backBuffer_->GetSurfaceLevel(0, targets_[0].Put());
        depth_ = autoDepth_;
        loss_ = LossState::NotReset;
        return D3DERR_INVALIDCALL;
    }
    // Work is done on a copy, so the caller's structure changes only once the reset can no longer
    // be refused. It then receives the values filled in for zero sizes, an unknown format and a
    // missing window.
    D3DPRESENT_PARAMETERS p = *params;
    if (!p.hDeviceWindow) p.hDeviceWindow = window_;
    if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0) {
        int w = 0, h = 0;
        SDL_GetWindowSize(p.hDeviceWindow, &w, &h);
        if (p.BackBufferWidth == 0) p.BackBufferWidth = UINT(std::max(w, 1));
        if (p.BackBufferHeight == 0) p.BackBufferHeight = UINT(std::max(h, 1));
    }
    if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = D3DFMT_X8R8G8B8;
    if (p.BackBufferCount == 0) p.BackBufferCount = 1;
    // Going from one windowed size to another does not call this: only the back buffer changes and
    // the window is left alone. In full screen a new size or refresh rate does need a change of
    // mode.
    if (p.Windowed != params_.Windowed ||
        (!p.Windowed && (p.BackBufferWidth != params_.BackBufferWidth ||
                         p.BackBufferHeight != params_.BackBufferHeight ||
                         p.FullScreen_RefreshRateInHz != params_.FullScreen_RefreshRateInHz)))
        ApplyWindowMode(p);
    // Stored before SetDefaultStates and MakeImplicitSurfaces, which both read params_.
    params_ = p;
    *params = p;
    vs_.Reset();
    ps_.Reset();
    decl_.Reset();
    fvf_ = 0;
    SetDefaultStates();
    MakeImplicitSurfaces();
    loss_ = LossState::Ok;
    inScene_ = false;
    return D3D_OK;
}

// Copies the back buffer texture into the window and swaps. Held draws and kept-back clears must
// reach the back buffer first, or the picture would lack them. The copy leaves the window's
// framebuffer bound, so the end of the method marks the targets to be attached again.
HRESULT IDirect3DDevice9::Present(const RECT* source, const RECT* dest, HWND overrideWindow,
                                  const void* dirtyRegion) {
    (void)dirtyRegion;
    Lock lock(mu_);
    if (!IsRenderThread()) return D3DERR_INVALIDCALL;
    if (loss_ != LossState::Ok) return D3DERR_DEVICELOST;
    // The picture has nowhere to go once the display is lost, and the window's frame buffer and
    // the swap would reach it through the dead connection (the game is ending then).
    if (port::os::IsDisplayLost()) return D3D_OK;
    gl_->batch.Send();
    FlushDeletions();
    ApplyPendingClears();
    HWND win = overrideWindow ? overrideWindow : window_;
    // Any interval other than immediate becomes a wait of one refresh, so a request for two or
    // more is treated as one. With presentWaits_ off there is no wait, whatever the parameters
    // say.
    int interval =
        params_.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE || !presentWaits_ ? 0 : 1;
    // The last interval is remembered so that SDL is called only when it changes.
    if (interval != gl_->swapInterval) {
        SDL_GL_SetSwapInterval(interval);
        gl_->swapInterval = interval;
    }
    int ww = 0, wh = 0;
    // The drawable size is in pixels, which is what the blit needs; the window size may be smaller
    // on a scaled display.
    SDL_GL_GetDrawableSize(win, &ww, &wh);
    RECT src =
        source ? *source : RECT{0, 0, LONG(backBuffer_->Width()), LONG(backBuffer_->Height())};
    // Rows in dst count from the top of the window. The blit below turns them over: in a window
    // 1080 pixels high, top 180 and bottom 900 become 900 and 180.
    RECT dst = dest ? *dest : WholePicturePlace(src, ww, wh, !params_.Windowed);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, gl_->readFbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           backBuffer_->GLName(), 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Blits and clears obey the scissor test, and clears the colour mask too, so the state left by
    // draws has to be dealt with before ShowPictureAt and the copy.
    OpenForCopies(gl_->bound);
    // With a destination given by the caller, the rest of the window is not blackened and the
    // pointer's mapping stays as it was.
    if (!dest) ShowPictureAt(win, src, dst, ww, wh);
    // An unscaled copy takes the pixels exactly with nearest filtering; a stretched one is
    // smoothed.
    bool sameSize = (src.right - src.left) == (dst.right - dst.left) &&
                    (src.bottom - src.top) == (dst.bottom - dst.top);
    // The window's rows go bottom first: this is the one flip between the two orders.
    glBlitFramebuffer(src.left, src.top, src.right, src.bottom, dst.left, wh - dst.top, dst.right,
                      wh - dst.bottom, GL_COLOR_BUFFER_BIT, sameSize ? GL_NEAREST : GL_LINEAR);
    // The copy into the window asks the display for the window's size: it may be what found the
    // connection closed.
    if (!port::os::IsDisplayLost()) SDL_GL_SwapWindow(win);
    gl_->targetsDirty = true;
    gl_->bound.drawFbo = GLBound::kUnknown;
    return D3D_OK;
}

HRESULT IDirect3DDevice9::GetDeviceCaps(D3DCAPS9* caps) {
    if (!caps) return D3DERR_INVALIDCALL;
    // The adapter's answer, so that capabilities it is told to report reach its devices.
    return d3d_->GetDeviceCaps(0, caps_.DeviceType, caps);
}

HRESULT IDirect3DDevice9::GetDirect3D(IDirect3D9** d3d) {
    if (!d3d) return D3DERR_INVALIDCALL;
    // The caller receives a reference of its own and must release it.
    d3d_->AddRef();
    *d3d = d3d_.Get();
    return D3D_OK;
}

HRESULT IDirect3DDevice9::GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) {
    Lock lock(mu_);
    if (swapChain != 0 || !mode) return D3DERR_INVALIDCALL;
    // In full screen the mode is the one the device was asked for; in a window it is whatever the
    // adapter reports for the desktop.
    if (!params_.Windowed) {
        *mode = {params_.BackBufferWidth, params_.BackBufferHeight,
                 params_.FullScreen_RefreshRateInHz, params_.BackBufferFormat};
        return D3D_OK;
    }
    return d3d_->GetAdapterDisplayMode(0, mode);
}

HRESULT IDirect3DDevice9::BeginScene() {
    Lock lock(mu_);
    // Scenes do not nest: a second BeginScene without EndScene is refused, as is an EndScene
    // without a scene. A successful Reset also ends an open scene.
    if (inScene_) return D3DERR_INVALIDCALL;
    inScene_ = true;
    return D3D_OK;
}

HRESULT IDirect3DDevice9::EndScene() {
    Lock lock(mu_);
    if (!inScene_) return D3DERR_INVALIDCALL;
    inScene_ = false;
    // The end of a scene sends the held draws and flushes, so the GPU can start before Present. On
    // any other thread only the flag changes, because GL calls need the context.
    if (IsRenderThread()) {
        gl_->batch.Send();
        glFlush();
    }
    return D3D_OK;
}

// ---------------------------------------------------------------- creation

HRESULT IDirect3DDevice9::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                        D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DTexture9** texture) {
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (width == 0 || height == 0 || width > caps_.MaxTextureWidth ||
        height > caps_.MaxTextureHeight || !IsTextureFormat(format))
        return D3DERR_INVALIDCALL;
    bool rt = (usage & D3DUSAGE_RENDERTARGET) != 0;
    // Render targets must lie in the default pool and cannot be block compressed, since OpenGL
    // cannot render into such blocks.
    if (rt && (pool != D3DPOOL_DEFAULT || IsBlockCompressed(format))) return D3DERR_INVALIDCALL;
    if (usage & D3DUSAGE_DEPTHSTENCIL) return D3DERR_INVALIDCALL;
    // Counts the levels of a full chain by halving both sides down to 1 x 1. For 256 x 64 the
    // steps run 128 x 32, 64 x 16, 32 x 8, 16 x 4, 8 x 2, 4 x 1, 2 x 1 and 1 x 1, which makes 9
    // levels with the first.
    UINT full = 1;
    for (UINT w = width, h = height; w > 1 || h > 1;
         w = std::max(w / 2, 1u), h = std::max(h / 2, 1u))
        ++full;
    // Zero asks for the full chain, and a count beyond it is cut back instead of refused. A render
    // target always gets one level, whatever was asked.
    if (levels == 0 || levels > full) levels = full;
    if (rt) levels = 1;
    *texture = new IDirect3DTexture9(this, width, height, levels, usage, format, pool, false);
    return D3D_OK;
}

HRESULT IDirect3DDevice9::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                                    D3DMULTISAMPLE_TYPE multiSample, DWORD quality,
                                                    BOOL discard, IDirect3DSurface9** surface) {
    (void)quality;
    (void)discard;
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    // Only surfaces without multisampling are made, which is why quality has no effect.
    if (width == 0 || height == 0 || width > caps_.MaxTextureWidth ||
        height > caps_.MaxTextureHeight || !IsDepthFormat(format) ||
        multiSample != D3DMULTISAMPLE_NONE)
        return D3DERR_INVALIDCALL;
    *surface = new IDirect3DSurface9(this, IDirect3DSurface9::Kind::DepthStencil, width, height,
                                     format, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL, false);
    return D3D_OK;
}

HRESULT IDirect3DDevice9::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format,
                                                      D3DPOOL pool, IDirect3DSurface9** surface) {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    // Plain surfaces accept the uncompressed texture formats and any pool but the managed one.
    if (width == 0 || height == 0 || width > caps_.MaxTextureWidth ||
        height > caps_.MaxTextureHeight || !IsTextureFormat(format) || IsBlockCompressed(format) ||
        pool == D3DPOOL_MANAGED)
        return D3DERR_INVALIDCALL;
    *surface = new IDirect3DSurface9(this, IDirect3DSurface9::Kind::Plain, width, height, format,
                                     pool, 0, false);
    return D3D_OK;
}

HRESULT IDirect3DDevice9::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                             IDirect3DVertexBuffer9** buffer) {
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    // Lengths from 1 byte to 1 GiB are accepted.
    if (length == 0 || length > (1u << 30)) return D3DERR_INVALIDCALL;
    *buffer = new IDirect3DVertexBuffer9(this, length, usage, fvf, pool);
    return D3D_OK;
}

HRESULT IDirect3DDevice9::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format,
                                            D3DPOOL pool, IDirect3DIndexBuffer9** buffer) {
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    if (length == 0 || length > (1u << 30) ||
        (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    *buffer = new IDirect3DIndexBuffer9(this, length, usage, format, pool);
    return D3D_OK;
}

HRESULT IDirect3DDevice9::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                                  IDirect3DVertexDeclaration9** declaration) {
    if (!elements || !declaration) return D3DERR_INVALIDCALL;
    *declaration = nullptr;
    std::vector<D3DVERTEXELEMENT9> list;
    for (UINT i = 0;; ++i) {
        // The end marker has to be among the first MAXD3DDECLLENGTH entries. The check comes
        // before the entry is read, so a list without a marker is refused and not read past that
        // length.
        if (i >= MAXD3DDECLLENGTH) return D3DERR_INVALIDCALL;
        const D3DVERTEXELEMENT9& e = elements[i];
        if (e.Stream == 0xFF) break;
        // Offsets must be multiples of 4: the test on the low two bits lets 12 through and refuses
        // 14.
        if (e.Stream >= kMaxStreams || e.Type >= D3DDECLTYPE_UNUSED || (e.Offset & 3))
            return D3DERR_INVALIDCALL;
        list.push_back(e);
    }
    *declaration = new IDirect3DVertexDeclaration9(this, std::move(list), false);
    return D3D_OK;
}

// A shader made on the render thread compiles at once, so a bad source fails here; one made
// elsewhere compiles at its first use. A shader that reads the registers draws stream compiles
// in the form the device will draw it with, which compiles wherever the plain form does.
template <class Shader, class Make>
static HRESULT CreateShaderFromGLSL(IDirect3DDevice9* device, const char* source, Shader** shader,
                                    Make make) {
    if (!source || !shader) return D3DERR_INVALIDCALL;
    *shader = nullptr;
    Shader* s = make();
    const bool streamed = device->StreamsDrawConstants() && s->StreamedReads() > 0;
    // When the streamed form compiles, the plain one is not tried. If it fails, or the shader does
    // not read streamed registers, the plain form decides. Away from the render thread neither is
    // compiled, so the call succeeds even for a source that will not compile.
    if (device->IsRenderThread() && !(streamed && s->GLName(true)) && !s->GLName()) {
        // Releasing gives up the creating reference, and the caller's pointer stays null from
        // above.
        s->Release();
        return D3DERR_INVALIDCALL;
    }
    *shader = s;
    return D3D_OK;
}

HRESULT IDirect3DDevice9::CreateVertexShaderFromGLSL(const char* source,
                                                     IDirect3DVertexShader9** shader) {
    return CreateShaderFromGLSL(this, source, shader,
                                [&] { return new IDirect3DVertexShader9(this, source, false); });
}

HRESULT IDirect3DDevice9::CreatePixelShaderFromGLSL(const char* source,
                                                    IDirect3DPixelShader9** shader) {
    return CreateShaderFromGLSL(this, source, shader,
                                [&] { return new IDirect3DPixelShader9(this, source, false); });
}

// ---------------------------------------------------------------- state

template <class T> static HRESULT Hand(const ComPtr<T>& held, T** out) {
    // Copying the ComPtr adds a reference, and Detach passes it to the caller, who must release
    // it. With nothing bound the caller gets null together with D3D_OK; the target and depth
    // getters test for that first and answer D3DERR_NOTFOUND.
    if (!out) return D3DERR_INVALIDCALL;
    *out = ComPtr<T>(held).Detach();
    return D3D_OK;
}

HRESULT IDirect3DDevice9::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                                        IDirect3DSurface9** surface) {
    Lock lock(mu_);
    if (swapChain != 0 || index != 0 || type != D3DBACKBUFFER_TYPE_MONO || !surface)
        return D3DERR_INVALIDCALL;
    return backBuffer_->GetSurfaceLevel(0, surface);
}

HRESULT IDirect3DDevice9::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
    Lock lock(mu_);
    // The first target may be replaced but never removed, because viewport checks and draws depend
    // on its size. The others are unbound with null.
    if (index >= targets_.size() || (index == 0 && !surface)) return D3DERR_INVALIDCALL;
    // Only a level of a render-target texture will do. The order matters: Texture() is asked only
    // once the kind is known to be a texture level.
    if (surface && (surface->GetKind() != IDirect3DSurface9::Kind::TextureLevel ||
                    !surface->Texture()->IsRenderTarget()))
        return D3DERR_INVALIDCALL;
    targets_[index] = ComPtr<IDirect3DSurface9>::Share(surface);
    if (index == 0) {
        // A new first target brings a viewport (and scissor rectangle) of its full size.
        viewport_ = {0, 0, surface->Width(), surface->Height(), 0.0f, 1.0f};
        scissor_ = {0, 0, LONG(surface->Width()), LONG(surface->Height())};
    }
    gl_->targetsDirty = true;
    return D3D_OK;
}

HRESULT IDirect3DDevice9::GetRenderTarget(DWORD index, IDirect3DSurface9** surface) {
    Lock lock(mu_);
    if (index >= targets_.size() || !surface) return D3DERR_INVALIDCALL;
    if (!targets_[index]) {
        *surface = nullptr;
        return D3DERR_NOTFOUND;
    }
    return Hand(targets_[index], surface);
}

HRESULT IDirect3DDevice9::SetDepthStencilSurface(IDirect3DSurface9* surface) {
    Lock lock(mu_);
    // Null is accepted and removes the depth surface.
    if (surface && surface->GetKind() != IDirect3DSurface9::Kind::DepthStencil)
        return D3DERR_INVALIDCALL;
    depth_ = ComPtr<IDirect3DSurface9>::Share(surface);
    gl_->targetsDirty = true;
    return D3D_OK;
}

HRESULT IDirect3DDevice9::GetDepthStencilSurface(IDirect3DSurface9** surface) {
    Lock lock(mu_);
    if (!surface) return D3DERR_INVALIDCALL;
    if (!depth_) {
        *surface = nullptr;
        return D3DERR_NOTFOUND;
    }
    return Hand(depth_, surface);
}

HRESULT IDirect3DDevice9::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    Lock lock(mu_);
    // The cast makes the value unsigned, so this one comparison also refuses negative states.
    // Storing is all that happens here.
    if (DWORD(state) >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
    rs_[state] = value;
    return D3D_OK;
}

HRESULT IDirect3DDevice9::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
    Lock lock(mu_);
    if (DWORD(state) >= D3DRS_COUNT || !value) return D3DERR_INVALIDCALL;
    *value = rs_[state];
    return D3D_OK;
}

HRESULT IDirect3DDevice9::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
    Lock lock(mu_);
    if (sampler >= kMaxSamplers || DWORD(type) >= D3DSAMP_COUNT) return D3DERR_INVALIDCALL;
    ss_[sampler][type] = value;
    return D3D_OK;
}

HRESULT IDirect3DDevice9::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
    Lock lock(mu_);
    if (sampler >= kMaxSamplers || DWORD(type) >= D3DSAMP_COUNT || !value)
        return D3DERR_INVALIDCALL;
    *value = ss_[sampler][type];
    return D3D_OK;
}

HRESULT IDirect3DDevice9::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                               DWORD value) {
    Lock lock(mu_);
    if (stage >= kMaxTextureStages || DWORD(type) >= D3DTSS_COUNT) return D3DERR_INVALIDCALL;
    tss_[stage][type] = value;
    return D3D_OK;
}

HRESULT IDirect3DDevice9::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                               DWORD* value) {
    Lock lock(mu_);
    if (stage >= kMaxTextureStages || DWORD(type) >= D3DTSS_COUNT || !value)
        return D3DERR_INVALIDCALL;
    *value = tss_[stage][type];
    return D3D_OK;
}

HRESULT IDirect3DDevice9::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
    Lock lock(mu_);
    if (!matrix) return D3DERR_INVALIDCALL;
    // The list holds at most one entry for each state, since an existing one is overwritten in
    // place. That is what lets GetTransform walk the whole list without finding two answers.
    for (auto& [key, m] : transforms_) {
        if (key == DWORD(state)) {
            m = *matrix;
            return D3D_OK;
        }
    }
    transforms_.emplace_back(DWORD(state), *matrix);
    return D3D_OK;
}

HRESULT IDirect3DDevice9::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) {
    Lock lock(mu_);
    if (!matrix) return D3DERR_INVALIDCALL;
    *matrix = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    for (auto& [key, m] : transforms_)
        if (key == DWORD(state)) *matrix = m;
    return D3D_OK;
}

HRESULT IDirect3DDevice9::SetViewport(const D3DVIEWPORT9* viewport) {
    Lock lock(mu_);
    if (!viewport || viewport->Width == 0 || viewport->Height == 0) return D3DERR_INVALIDCALL;
    UINT tw = 0, th = 0;
    TargetSize(&tw, &th);
    // The sums are made in 64 bits, because X = 4294967295 with Width = 2 would wrap to 1 in 32
    // bits and pass. The check uses the first target bound now, so a larger target has to be set
    // before a larger viewport.
    if (std::uint64_t(viewport->X) + viewport->Width > tw ||
        std::uint64_t(viewport->Y) + viewport->Height > th)
        return D3DERR_INVALIDCALL;
    viewport_ = *viewport;
    return D3D_OK;
}

HRESULT IDirect3DDevice9::GetViewport(D3DVIEWPORT9* viewport) {
    Lock lock(mu_);
    if (!viewport) return D3DERR_INVALIDCALL;
    *viewport = viewport_;
    return D3D_OK;
}

HRESULT IDirect3DDevice9::SetScissorRect(const RECT* rect) {
    Lock lock(mu_);
    // Only a rectangle turned inside out is refused. An empty one is kept, and it is not compared
    // with the target's size.
    if (!rect || rect->right < rect->left || rect->bottom < rect->top) return D3DERR_INVALIDCALL;
    scissor_ = *rect;
    return D3D_OK;
}

HRESULT IDirect3DDevice9::GetScissorRect(RECT* rect) {
    Lock lock(mu_);
    if (!rect) return D3DERR_INVALIDCALL;
    *rect = scissor_;
    return D3D_OK;
}

HRESULT IDirect3DDevice9::SetTexture(DWORD stage, IDirect3DTexture9* texture) {
    Lock lock(mu_);
    if (stage >= kMaxSamplers) return D3DERR_INVALIDCALL;
    textures_[stage] = ComPtr<IDirect3DTexture9>::Share(texture);
    return D3D_OK;
}

HRESULT IDirect3DDevice9::GetTexture(DWORD stage, IDirect3DTexture9** texture) {
    Lock lock(mu_);
    if (stage >= kMaxSamplers) return D3DERR_INVALIDCALL;
    return Hand(textures_[stage], texture);
}

HRESULT IDirect3DDevice9::SetVertexShader(IDirect3DVertexShader9* shader) {
    Lock lock(mu_);
    vs_ = ComPtr<IDirect3DVertexShader9>::Share(shader);
    return D3D_OK;
}

HRESULT IDirect3DDevice9::GetVertexShader(IDirect3DVertexShader9** shader) {
    Lock lock(mu_);
    return Hand(vs_, shader);
}

HRESULT IDirect3DDevice9::SetPixelShader(IDirect3DPixelShader9* shader) {
    Lock lock(mu_);
    ps_ = ComPtr<IDirect3DPixelShader9>::Share(shader);
    return D3D_OK;
}

HRESULT IDirect3DDevice9::GetPixelShader(IDirect3DPixelShader9** shader) {
    Lock lock(mu_);
    return Hand(ps_, shader);
}

HRESULT IDirect3DDevice9::SetVertexShaderConstantF(UINT start, const float* data, UINT count) {
    Lock lock(mu_);
    // Testing start first keeps 256 - start from wrapping, and the subtraction avoids an overflow
    // in start + count. For example start = 250 leaves room for 6 registers, so count = 10 is
    // refused.
    if (!data || start > 256 || count > 256 - start) return D3DERR_INVALIDCALL;
    // Callers set their registers before every draw, mostly to the values they hold: only a
    // change is sent on, splits the draws held or needs a draw record of its own.
    float* at = vc_.data() + start * 4;
    // The comparison is by bits: 0.0 and -0.0 count as a change, and equal NaN patterns do not. A
    // count of 0 compares equal and ends here.
    if (std::memcmp(at, data, std::size_t(count) * 16) == 0) return D3D_OK;
    std::memcpy(at, data, std::size_t(count) * 16);
    gl_->vc.Written(start, count);
    // Only a change that begins below the streamed range makes the current draw record out of
    // date; registers above it do not travel in the record.
    if (count && start < UINT(kStreamedVertexRegisters)) gl_->recordStale = true;
    return D3D_OK;
}

HRESULT IDirect3DDevice9::GetVertexShaderConstantF(UINT start, float* data, UINT count) {
    Lock lock(mu_);
    if (!data || start > 256 || count > 256 - start) return D3DERR_INVALIDCALL;
    std::memcpy(data, vc_.data() + start * 4, std::size_t(count) * 16);
    return D3D_OK;
}

HRESULT IDirect3DDevice9::SetPixelShaderConstantF(UINT start, const float* data, UINT count) {
    Lock lock(mu_);
    // Works as the vertex setter does, on a file of 32 registers: start = 30 allows a count of at
    // most 2.
    if (!data || start > 32 || count > 32 - start) return D3DERR_INVALIDCALL;
    float* at = pc_.data() + start * 4;
    if (std::memcmp(at, data, std::size_t(count) * 16) == 0) return D3D_OK;
    std::memcpy(at, data, std::size_t(count) * 16);
    gl_->pc.Written(start, count);
    if (count && start < UINT(kStreamedPixelRegisters)) gl_->recordStale = true;
    return D3D_OK;
}

HRESULT IDirect3DDevice9::GetPixelShaderConstantF(UINT start, float* data, UINT count) {
    Lock lock(mu_);
    if (!data || start > 32 || count > 32 - start) return D3DERR_INVALIDCALL;
    std::memcpy(data, pc_.data() + start * 4, std::size_t(count) * 16);
    return D3D_OK;
}

namespace {

// A run of registers of `width` values each, copied into or out of a register file; a run
// that leaves the file is refused.
template <typename T, std::size_t N>
HRESULT CopyRegisters(std::array<T, N>& file, std::size_t width, UINT start, UINT count,
                      const std::type_identity_t<T>* in, std::type_identity_t<T>* out) {
    // The caller gives the values per register: 4 for integer registers and 1 for booleans. The
    // number of registers follows from the array's size, so the check holds for files of any
    // length.
    constexpr std::size_t size = N;
    const std::size_t registers = size / width;
    // Exactly one of in and out is given by the setters and getters. A null pointer from the
    // application makes both null and is refused here. The range is tested by subtraction so that
    // a large count cannot wrap.
    if ((!in && !out) || start > registers || count > registers - start) return D3DERR_INVALIDCALL;
    T* at = file.data() + start * width;
    if (in)
        std::copy_n(in, count * width, at);
    else if (out)
        std::copy_n(at, count * width, out);
    return D3D_OK;
}

} // namespace

HRESULT IDirect3DDevice9::SetVertexShaderConstantI(UINT start, const int* data, UINT count) {
    Lock lock(mu_);
    // Unlike the float setters, these do not compare with the old values: the clock moves on at
    // each call, even one that repeats the same data.
    ++gl_->flowClock;
    return CopyRegisters(vi_, 4, start, count, data, nullptr);
}

HRESULT IDirect3DDevice9::GetVertexShaderConstantI(UINT start, int* data, UINT count) {
    Lock lock(mu_);
    return CopyRegisters(vi_, 4, start, count, nullptr, data);
}

HRESULT IDirect3DDevice9::SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) {
    Lock lock(mu_);
    ++gl_->flowClock;
    return CopyRegisters(vb_, 1, start, count, data, nullptr);
}

HRESULT IDirect3DDevice9::GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) {
    Lock lock(mu_);
    return CopyRegisters(vb_, 1, start, count, nullptr, data);
}

HRESULT IDirect3DDevice9::SetPixelShaderConstantI(UINT start, const int* data, UINT count) {
    Lock lock(mu_);
    ++gl_->flowClock;
    return CopyRegisters(pi_, 4, start, count, data, nullptr);
}

HRESULT IDirect3DDevice9::GetPixelShaderConstantI(UINT start, int* data, UINT count) {
    Lock lock(mu_);
    return CopyRegisters(pi_, 4, start, count, nullptr, data);
}

HRESULT IDirect3DDevice9::SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) {
    Lock lock(mu_);
    ++gl_->flowClock;
    return CopyRegisters(pb_, 1, start, count, data, nullptr);
}

HRESULT IDirect3DDevice9::GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) {
    Lock lock(mu_);
    return CopyRegisters(pb_, 1, start, count, nullptr, data);
}

HRESULT IDirect3DDevice9::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
    Lock lock(mu_);
    decl_ = ComPtr<IDirect3DVertexDeclaration9>::Share(declaration);
    // Clearing the code matters: otherwise a later SetFVF with the code used before would return
    // early and leave this declaration bound.
    fvf_ = 0;
    return D3D_OK;
}

HRESULT IDirect3DDevice9::GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) {
    Lock lock(mu_);
    return Hand(decl_, declaration);
}

HRESULT IDirect3DDevice9::SetFVF(DWORD fvf) {
    Lock lock(mu_);
    // The same non-zero code twice means that its declaration is still bound, as
    // SetVertexDeclaration resets fvf_. A code of 0 is stored and leaves the current declaration
    // alone.
    if (fvf == fvf_ && fvf != 0) return D3D_OK;
    fvf_ = fvf;
    if (fvf == 0) return D3D_OK;
    // Declarations built for earlier codes are kept, so switching between a few vertex formats
    // does not build new ones at each change.
    for (const auto& [made, decl] : gl_->fvfDecls) {
        if (made != fvf) continue;
        decl_ = decl;
        return D3D_OK;
    }
    std::vector<D3DVERTEXELEMENT9> el;
    WORD offset = 0;
    // Appends one element on stream 0 and moves the running offset past it. The calls must follow
    // the fixed FVF order of position, normal, point size, two colours and texture coordinates.
    // Position, diffuse and one two-float set give offsets 0, 12 and 16.
    auto add = [&](BYTE type, BYTE usage, BYTE index, WORD size) {
        el.push_back({0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index});
        offset = WORD(offset + size);
    };
    DWORD pos = fvf & D3DFVF_POSITION_MASK;
    if (pos == D3DFVF_XYZ)
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12);
    else if (pos == D3DFVF_XYZRHW)
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0, 16);
    else
        return D3DERR_INVALIDCALL;
    if (fvf & D3DFVF_NORMAL) add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0, 12);
    if (fvf & D3DFVF_PSIZE) add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0, 4);
    if (fvf & D3DFVF_DIFFUSE) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 4);
    if (fvf & D3DFVF_SPECULAR) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1, 4);
    UINT texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    for (UINT i = 0; i < texCount && i < 8; ++i) {
        // Each coordinate set has two bits of its own, starting at bit 16, so set 1 uses bits 18
        // and 19. Zero means two floats, which is why plain codes need no size bits.
        DWORD size = (fvf >> (16 + 2 * i)) & 3; // 0: two floats, 1: three, 2: four, 3: one
        static const BYTE types[4] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4,
                                      D3DDECLTYPE_FLOAT1};
        static const WORD sizes[4] = {8, 12, 16, 4};
        add(types[size], D3DDECLUSAGE_TEXCOORD, BYTE(i), sizes[size]);
    }
    decl_ = ComPtr<IDirect3DVertexDeclaration9>::Adopt(
        new IDirect3DVertexDeclaration9(this, std::move(el), true));
    // Once the list is full, a new format still works but is built again each time it is switched
    // to.
    if (gl_->fvfDecls.size() < kMaxFormatDeclarations) gl_->fvfDecls.emplace_back(fvf, decl_);
    return D3D_OK;
}

HRESULT IDirect3DDevice9::GetFVF(DWORD* fvf) {
    Lock lock(mu_);
    if (!fvf) return D3DERR_INVALIDCALL;
    *fvf = fvf_;
    return D3D_OK;
}

HRESULT IDirect3DDevice9::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                                          UINT stride) {
    Lock lock(mu_);
    if (stream >= kMaxStreams) return D3DERR_INVALIDCALL;
    // The offset and stride are stored as given, with no check against the buffer's length. A null
    // buffer empties the stream.
    streams_[stream] = {ComPtr<IDirect3DVertexBuffer9>::Share(buffer), offset, stride};
    return D3D_OK;
}

HRESULT IDirect3DDevice9::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer,
                                          UINT* offset, UINT* stride) {
    Lock lock(mu_);
    // All three results are required. An empty stream still answers D3D_OK, with a null buffer and
    // whatever offset and stride were stored.
    if (stream >= kMaxStreams || !buffer || !offset || !stride) return D3DERR_INVALIDCALL;
    *offset = streams_[stream].offset;
    *stride = streams_[stream].stride;
    return Hand(streams_[stream].buffer, buffer);
}

HRESULT IDirect3DDevice9::SetIndices(IDirect3DIndexBuffer9* buffer) {
    Lock lock(mu_);
    indices_ = ComPtr<IDirect3DIndexBuffer9>::Share(buffer);
    return D3D_OK;
}

HRESULT IDirect3DDevice9::GetIndices(IDirect3DIndexBuffer9** buffer) {
    Lock lock(mu_);
    return Hand(indices_, buffer);
}

void IDirect3DDevice9::TargetSize(UINT* width, UINT* height) {
    // SetViewport measures against this. The back buffer's size stands in when no first target is
    // bound.
    if (targets_[0]) {
        *width = targets_[0]->Width();
        *height = targets_[0]->Height();
    } else {
        *width = params_.BackBufferWidth;
        *height = params_.BackBufferHeight;
    }
}

HRESULT IDirect3DDevice9::UpdateTexture(IDirect3DTexture9* source, IDirect3DTexture9* dest) {
    // Copies only from system memory to the default pool, the one direction Direct3D allows for
    // this call.
    if (!source || !dest || source->GetPool() != D3DPOOL_SYSTEMMEM ||
        dest->GetPool() != D3DPOOL_DEFAULT)
        return D3DERR_INVALIDCALL;
    HRESULT hr = dest->CopyLevelsFrom(*source);
    // A failed copy and an ordinary texture end here with the copy's own result; only render
    // targets need the step below.
    if (FAILED(hr) || !dest->IsRenderTarget()) return hr;
    // A target that stays bound is not attached again before the next draw, which would then
    // draw under contents still waiting to go up: send them now, or make the render thread's
    // next draw attach the targets again.
    Lock lock(mu_);
    if (IsRenderThread())
        dest->GLName();
    else
        gl_->targetsDirty = true;
    return D3D_OK;
}

} // namespace port::d3d9
