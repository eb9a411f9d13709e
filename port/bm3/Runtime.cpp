/*
 * Keeps the process-wide state of the effect runtime and makes, checks and destroys its instances.
 * An image is first rebased by RelocateBinary and flagged by InitModelDevice; CreateInstance plays
 * it when both marks are there and its emitters pass the checks, and otherwise makes an instance
 * that ends at once. An allocator must be installed before anything can be created, and
 * SetupDevice must succeed before ApplyPrograms does. Settings, registries and programs are
 * guarded by one mutex, while the allocator, vertex manager and counters are atomics read without
 * it.
 */
#include "port/bm3/Runtime.h"

#include "port/d3d9/Device.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

namespace port::bm3 {

using namespace port::d3d9;

namespace model {
// The runtime's view of a model file: nothing is drawn from it, so it only remembers where
// the image lies.
class Model {
public:
    const std::uint8_t* image;
    std::size_t size;
};
} // namespace model

namespace {

// Room in front of each block for its total size. It is 16 and not sizeof(size_t) so that a block
// the host aligns to 16 stays so for the caller.
constexpr std::size_t kBlockHeader = 16;

struct State {
    std::mutex mu; // settings, programs and registries
    bool initialised = false;
    float factor = 1.0f;
    float frameRate = 60.0f;
    std::atomic<MemoryAllocatorInterface*> allocator{nullptr};
    std::atomic<VertexManagerInterface*> vertex{nullptr};
    std::atomic<bool> deviceReady{false};
    std::atomic<std::int64_t> allocated{0};
    std::atomic<std::int32_t> serial{0};
    std::shared_ptr<TextureRegistry> textures;
    std::shared_ptr<ModelRegistry> models;
    std::shared_ptr<BinaryRegistry> binaries;
    // Plain pointers: binding takes no reference, so the texture must outlive its time in the
    // slot.
    IDirect3DTexture9* bound[3] = {nullptr, nullptr, nullptr};
    // The device the programs below were made on, kept for comparison in ApplyPrograms.
    IDirect3DDevice9* device = nullptr;
    ComPtr<IDirect3DVertexDeclaration9> declaration;
    ComPtr<IDirect3DVertexShader9> vertexShader;
    ComPtr<IDirect3DPixelShader9> colourShader;
    ComPtr<IDirect3DPixelShader9> textureShader;
};

// Particles are written in world space; the view and projection arrive in c240..c243, out of
// the way of the engine's own registers.
const char* const kVertexSource =
    "layout(location = 0) in vec4 iPos;\n"
    "layout(location = 4) in vec4 iColor;\n"
    "layout(location = 8) in vec4 iTex0;\n"
    "void d3d_main() {\n"
    "  oPos = vec4(dot(iPos, vc[240]), dot(iPos, vc[241]), dot(iPos, vc[242]),\n"
    "              dot(iPos, vc[243]));\n"
    "  oD0 = iColor;\n"
    "  oT0 = iTex0;\n"
    "}\n";
const char* const kColourSource = "void d3d_main() { oC0 = oD0; }\n";
const char* const kTextureSource = "void d3d_main() { oC0 = texture(s0, oT0.xy) * oD0; }\n";

// The caller holds the mutex. With the device forgotten too, ApplyPrograms refuses until the next
// successful SetupDevice.
void ReleasePrograms(State& s) {
    s.declaration.Reset();
    s.vertexShader.Reset();
    s.colourShader.Reset();
    s.textureShader.Reset();
    s.device = nullptr;
}

// The vertex manager, registries and bound textures the engine installs after initialising.
void ForgetSetup(State& s) {
    // The allocator is left alone, so instances that outlive a Shutdown can still give their
    // memory back.
    s.vertex = nullptr;
    s.textures.reset();
    s.models.reset();
    s.binaries.reset();
    for (auto& b : s.bound)
        b = nullptr;
}

State& S() {
    static State state;
    return state;
}

// Put together byte by byte, so neither the alignment of the image nor the host's byte order
// matters.
std::uint32_t ReadU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void WriteU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

// The size is tested first: the other reads, and those of callers up to the end of the
// description, need at least 144 bytes.
bool IsOurs(const std::uint8_t* image, std::size_t size) {
    return size >= layout::kDescription + sizeof(DescriptionHeader) &&
           std::memcmp(image + layout::kMagic, kMagic, sizeof kMagic) == 0 &&
           image[layout::kVersion] == kFormatVersion;
}

bool Finite(const float* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// Keeps out values the playing code has no guard for.
bool EmitterIsSound(const EmitterRecord& e, std::uint32_t textureCount) {
    if (e.texture != kNoTexture && e.texture >= textureCount) return false;
    if (e.blend > kBlendAdd) return false;
    // ParticleAge and WriteVertices divide by values taken from life, so it must not be 0.
    if (e.count > kMaxParticles || e.life == 0) return false;
    if ((e.flags & kEmitterRepeat) && std::uint64_t(e.count) * e.interval == 0 && e.life == 0)
        return false;
    // One infinity or NaN here would spread into the vertex positions or colours.
    return Finite(e.origin, 3) && Finite(e.velocity, 3) && Finite(e.spread, 3) &&
           Finite(e.gravity, 3) && Finite(&e.sizeStart, 1) && Finite(&e.sizeEnd, 1) &&
           Finite(e.colourStart, 4) && Finite(e.colourEnd, 4);
}

// The emitters of a relocated description of ours, checked against the image; false when the
// image holds something we cannot play.
bool ReadEmitters(const std::uint8_t* image, std::size_t size, DescriptionHeader* header) {
    if (!IsOurs(image, size)) return false;
    if (!(image[layout::kFlags] & layout::kFlagRelocated)) return false;
    // A description our relocation refused keeps its raw offsets: never read through them.
    if (!(image[layout::kRuntimeState] & layout::kStatePrepared)) return false;
    // Copied, since the image need not be aligned for the struct.
    std::memcpy(header, image + layout::kDescription, sizeof *header);
    if (header->emitterCount > kMaxEmitters) return false;
    // Summed in 64 bits: a table at 0xFFFFFFF0 with one 120-byte record would wrap to 104 in 32
    // bits and pass the size test.
    std::uint64_t end = std::uint64_t(header->emitterTable) +
                        std::uint64_t(header->emitterCount) * sizeof(EmitterRecord);
    if (header->emitterCount != 0 && (header->emitterTable < layout::kHeaderSize || end > size))
        return false;
    return true;
}

void Report(bmsln::HandleBase* owner) {
    // exchange gives the old value, so an owner is reported once however many instances are made
    // from it; without an owner each call prints.
    if (owner && owner->reportedForeign.exchange(true)) return;
    std::fprintf(stderr,
                 "bm3: %s: the effect description is not one this runtime plays; "
                 "it ends at once\n",
                 owner ? owner->Describe().c_str() : "effect binary");
}

} // namespace

void Runtime::SetGlobalSettings(bool initialised, float factor, float frameRate) {
    State& s = S();
    std::lock_guard lock(s.mu);
    s.initialised = initialised;
    s.factor = factor;
    s.frameRate = frameRate;
}

float Runtime::Factor() {
    std::lock_guard lock(S().mu);
    return S().factor;
}

float Runtime::FrameRate() {
    std::lock_guard lock(S().mu);
    return S().frameRate;
}

// Call this before installing the registries and the vertex manager, as it drops them. The
// allocator and the device programs stay.
void Runtime::Initialise() {
    State& s = S();
    std::lock_guard lock(s.mu);
    s.initialised = true;
    s.deviceReady = false;
    ForgetSetup(s);
}

bool Runtime::IsInitialised() {
    std::lock_guard lock(S().mu);
    return S().initialised;
}

void Runtime::Shutdown() {
    State& s = S();
    std::lock_guard lock(s.mu);
    s.initialised = false;
    s.deviceReady = false;
    ReleasePrograms(s);
    ForgetSetup(s);
}

void Runtime::InstallAllocator(MemoryAllocatorInterface* allocator) {
    // Free hands blocks to the allocator installed at that moment, so do not swap it while blocks
    // are out.
    S().allocator = allocator;
}

bool Runtime::SetupDevice(IDirect3DDevice9* device) {
    State& s = S();
    std::lock_guard lock(s.mu);
    // The old programs go even when device is null, which makes a null call a plain teardown that
    // returns false.
    ReleasePrograms(s);
    if (!device) return false;
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
        {0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        D3DDECL_END(),
    };
    if (FAILED(device->CreateVertexDeclaration(elements, s.declaration.Put())) ||
        FAILED(device->CreateVertexShaderFromGLSL(kVertexSource, s.vertexShader.Put())) ||
        FAILED(device->CreatePixelShaderFromGLSL(kColourSource, s.colourShader.Put())) ||
        FAILED(device->CreatePixelShaderFromGLSL(kTextureSource, s.textureShader.Put()))) {
        // All four or none: a partial set would let ApplyPrograms pass on the vertex shader alone.
        ReleasePrograms(s);
        return false;
    }
    s.device = device;
    return true;
}

bool Runtime::ApplyPrograms(IDirect3DDevice9* device, bool textured) {
    State& s = S();
    std::lock_guard lock(s.mu);
    // Programs belong to the device that created them; on any other, Effect::Draw gets false and
    // stops.
    if (!device || device != s.device || !s.vertexShader) return false;
    device->SetVertexDeclaration(s.declaration.Get());
    device->SetVertexShader(s.vertexShader.Get());
    device->SetPixelShader(textured ? s.textureShader.Get() : s.colourShader.Get());
    return true;
}

void Runtime::SetDeviceReady(bool ready) {
    S().deviceReady = ready;
}
bool Runtime::IsDeviceReady() {
    return S().deviceReady;
}

void Runtime::InstallRegistries(std::shared_ptr<TextureRegistry> textures,
                                std::shared_ptr<ModelRegistry> models,
                                std::shared_ptr<BinaryRegistry> binaries) {
    State& s = S();
    std::lock_guard lock(s.mu);
    s.textures = std::move(textures);
    s.models = std::move(models);
    s.binaries = std::move(binaries);
}

std::shared_ptr<TextureRegistry> Runtime::Textures() {
    // The pointer is copied under the lock, so the caller's registry stays alive even if Shutdown
    // drops the runtime's share.
    std::lock_guard lock(S().mu);
    return S().textures;
}
std::shared_ptr<ModelRegistry> Runtime::Models() {
    std::lock_guard lock(S().mu);
    return S().models;
}
std::shared_ptr<BinaryRegistry> Runtime::Binaries() {
    std::lock_guard lock(S().mu);
    return S().binaries;
}

void Runtime::InstallVertexManager(VertexManagerInterface* manager) {
    S().vertex = manager;
}
VertexManagerInterface* Runtime::VertexManager() {
    return S().vertex;
}

void* Runtime::Allocate(std::size_t bytes) {
    MemoryAllocatorInterface* a = S().allocator;
    // Without the second test, adding the header to a huge size would wrap to a tiny block.
    if (!a || bytes > std::size_t(-1) - kBlockHeader) return nullptr;
    std::size_t total = bytes + kBlockHeader;
    auto* block = static_cast<std::uint8_t*>(a->Allocate(total, 16));
    if (!block) return nullptr;
    // Free reads the size back from here. The header is counted as well, so a request for 100
    // bytes adds 116 to AllocatedBytes.
    std::memcpy(block, &total, sizeof total);
    S().allocated += std::int64_t(total);
    return block + kBlockHeader;
}

void Runtime::Free(void* memory) {
    if (!memory) return;
    // Valid for pointers from Allocate alone, as the size is read from the 16 bytes in front.
    auto* block = static_cast<std::uint8_t*>(memory) - kBlockHeader;
    std::size_t total = 0;
    std::memcpy(&total, block, sizeof total);
    S().allocated -= std::int64_t(total);
    if (MemoryAllocatorInterface* a = S().allocator) a->Free(block, 16);
}

std::int64_t Runtime::AllocatedBytes() {
    return S().allocated;
}

void Runtime::BindTexture(int stage, IDirect3DTexture9* texture) {
    // Writing clamps the stage while reading does not: a texture bound to stage 5 is found at
    // stage 2, and BoundTexture(5) is null.
    if (stage < 0) stage = 0;
    S().bound[stage > 2 ? 2 : stage] = texture;
}

IDirect3DTexture9* Runtime::BoundTexture(int stage) {
    if (stage < 0 || stage > 2) return nullptr;
    return S().bound[stage];
}

model::Model* Runtime::CreateModelObject(const std::uint8_t* image, std::size_t size) {
    void* memory = Allocate(sizeof(model::Model));
    if (!memory) return nullptr;
    // The object keeps the pointer, not a copy of the image.
    return new (memory) model::Model{image, size};
}

void Runtime::DestroyModelObject(model::Model* model) {
    if (!model) return;
    model->~Model();
    Free(model);
}

void Runtime::InitModelDevice(std::uint8_t* image, std::size_t size, IDirect3DDevice9*) {
    // Set on any image long enough, ours or not; ReadEmitters also asks for the mark of
    // RelocateBinary.
    if (size > layout::kFlags) image[layout::kFlags] |= layout::kFlagRelocated;
}

void Runtime::ReleaseModelDevice(std::uint8_t* image, std::size_t size) {
    // The rebased offset and the prepared mark stay, so a later InitModelDevice makes the image
    // playable again without a second relocation.
    if (size > layout::kFlags) image[layout::kFlags] &= std::uint8_t(~layout::kFlagRelocated);
}

bool Runtime::RelocateBinary(std::uint8_t* image, std::size_t size) {
    if (!image || !IsOurs(image, size)) return false;
    std::uint32_t dataArea = ReadU32(image + layout::kDataArea);
    std::uint8_t* desc = image + layout::kDescription;
    std::uint32_t table = ReadU32(desc + offsetof(DescriptionHeader, emitterTable));
    std::uint32_t count = ReadU32(desc + offsetof(DescriptionHeader, emitterCount));
    // From the data area to the file start: data area 160 and table 32 give 192, and three
    // emitters then need an image of at least 552 bytes.
    std::uint64_t rebased = std::uint64_t(dataArea) + table;
    if (count > kMaxEmitters || rebased + std::uint64_t(count) * sizeof(EmitterRecord) > size)
        return false;
    // The header's own pointer to the emitter table must agree with the description's.
    if (ReadU32(image + layout::kEmitterTable) != table) return false;
    // The header's copy keeps the raw offset, so a second call finds the two unequal and returns
    // false instead of rebasing twice. With a data area of 0 they stay equal, but then rebasing
    // changes nothing.
    WriteU32(desc + offsetof(DescriptionHeader, emitterTable), std::uint32_t(rebased));
    image[layout::kRuntimeState] |= layout::kStatePrepared;
    return true;
}

Effect* Runtime::CreateInstance(const std::uint8_t* description, const std::uint8_t* image,
                                std::size_t size, bmsln::HandleBase* owner) {
    DescriptionHeader header{};
    bool playable =
        image && description == image + layout::kDescription && ReadEmitters(image, size, &header);
    std::uint32_t textureCount =
        image && size >= layout::kHeaderSize ? ReadU32(image + layout::kTextureCount) : 0;
    EmitterRecord records[kMaxEmitters];
    if (playable) {
        // The checks run on this copy, and the same copy goes into the instance, so later changes
        // to the image do not reach a playing effect.
        std::memcpy(records, image + header.emitterTable,
                    std::size_t(header.emitterCount) * sizeof(EmitterRecord));
        for (std::uint32_t i = 0; i < header.emitterCount && playable; ++i)
            playable = EmitterIsSound(records[i], textureCount);
    }
    // Not a failure for the caller: it gets an inert instance without emitters, whose Step returns
    // true at once. Null is returned when memory runs out.
    if (!playable) {
        Report(owner);
        header = {};
    }

    // One block holds the Effect, then its records, then one DrawItem per emitter, so a single
    // Free releases them all. Records of 120 bytes keep the items behind them on an 8-byte
    // boundary.
    std::size_t bytes = sizeof(Effect) + header.emitterCount * sizeof(EmitterRecord) +
                        header.emitterCount * sizeof(Effect::DrawItem);
    void* memory = Allocate(bytes);
    if (!memory) return nullptr;
    auto* effect = new (memory) Effect();
    auto* tail = static_cast<std::uint8_t*>(memory) + sizeof(Effect);
    effect->emitters_ = reinterpret_cast<EmitterRecord*>(tail);
    effect->emitterCount_ = header.emitterCount;
    std::memcpy(effect->emitters_, records, header.emitterCount * sizeof(EmitterRecord));
    effect->items_ =
        reinterpret_cast<Effect::DrawItem*>(tail + header.emitterCount * sizeof(EmitterRecord));
    effect->inert_ = !playable;
    // Clamped because 0xFFFFFFFF would turn into -1, which LifeOver takes for a life already over.
    effect->life =
        playable ? std::int32_t(header.life > 0x7FFFFFFFu ? 0x7FFFFFFFu : header.life) : 0;
    effect->owner_ = owner;
    // Counted up first, so serials start at 1; the vertex manager gets this number with each write
    // and draw.
    effect->serial_ = ++S().serial;
    return effect;
}

void Runtime::DestroyInstance(Effect* effect) {
    if (!effect) return;
    // Built by placement new, so the destructor is called by hand before the block goes back.
    effect->~Effect();
    Free(effect);
}

} // namespace port::bm3
