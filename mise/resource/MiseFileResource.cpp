/*
 * Shows a second document as a picture by forwarding staging, time and drawing to the nested
 * player, which renders into this target. The player belongs to the embedded descriptor and exists
 * once LoadDocument or Clone has obtained a document there; until then the forwarding methods
 * return without doing anything. Both paths also have to point the new player at this object,
 * since the descriptor makes it without knowing the target. Saving and loading handle two
 * consecutive parts, the image values and then the descriptor.
 */
#include "mise/resource/MiseFileResource.h"

#include "mise/binder/FlexibleClass.h"
#include "mise/model/ClassNames.h"
#include "mise/player/Player.h"

#include <new>

namespace Mise {

using namespace port::d3d9;

MiseFileResource::MiseFileResource() {
    image_width = 256;
    image_height = 256;
}

MiseFileResource::~MiseFileResource() {
    // The nested player draws into this target and holds it: it goes while the target is whole.
    nested.ReleaseResource();
}

Binder<MiseFileResource>& MiseFileResource::StaticBinder() {
    // The table holds only the values every image stores. The descriptor's values are not in it,
    // which is why Save and Load pass the stream on to nested themselves.
    static Binder<MiseFileResource> binder(std::string(Names::MiseFileResource.name),
                                           Names::MiseFileResource.Alias(),
                                           &RegisterImageValues<MiseFileResource>);
    return binder;
}

bool MiseFileResource::Save(IFileIO* io) {
    if (!io || !StaticBinder().SaveRecord(this, io)) return false;
    return nested.Save(io);
}

bool MiseFileResource::Load(IFileIO* io, int version) {
    // Checked before anything is read, so a record of another version leaves the fields as they
    // were.
    if (!io || version != RecordVersion) return false;
    if (!StaticBinder().LoadRecord(this, io)) return false;
    if (!nested.Load(io, version)) return false;
    // Cleared only after both parts were read. The nested document itself is not opened here; that
    // waits for LoadDocument.
    neverLoaded = false;
    return true;
}

HRESULT MiseFileResource::RegisterClass(HSQUIRRELVM vm) {
    if (!vm) return E_INVALIDARG;
    try {
        SqratEx::FlexibleClass<MiseFileResource, SqratEx::MiseResourceAllocator<MiseFileResource>>(
            vm, "Mise::MiseFileResource")
            .Doc("another document nested in this one, drawn as a picture")
            .Func("LoadTexture", ScriptMember<MiseFileResource>(&ImageResource::LoadTexture),
                  "(folder) makes its picture again")
            .Func("SetCapture", ScriptMember<MiseFileResource>(&RenderTarget::SetCapture),
                  "copies the screen into its picture before the next draw")
            .Var("resourceID", ScriptMember<MiseFileResource>(&Resource::resourceID),
                 "its id in the document")
            .Var("image_width", ScriptMember<MiseFileResource>(&ImageResource::image_width),
                 "the picture's width")
            .Var("image_height", ScriptMember<MiseFileResource>(&ImageResource::image_height),
                 "the picture's height")
            .Var("src_x", ScriptMember<MiseFileResource>(&ImageResource::src_x),
                 "the left of the part drawn")
            .Var("src_y", ScriptMember<MiseFileResource>(&ImageResource::src_y),
                 "the top of the part drawn")
            .Var("src_width", ScriptMember<MiseFileResource>(&ImageResource::src_width),
                 "the width of the part drawn (0: all)")
            .Var("src_height", ScriptMember<MiseFileResource>(&ImageResource::src_height),
                 "the height of the part drawn (0: all)")
            .Var("stName", ScriptMember<MiseFileResource>(&Resource::stName), "its name");
    } catch (const Sqrat::Exception&) {
        return E_FAIL;
    }
    return 0;
}

HRESULT MiseFileResource::Bind(const Sqrat::Object& table, const char* name) {
    // The table entry comes first and does not depend on a loaded document: without a player this
    // still succeeds, and only the attachment to the root table is left out.
    if (SetToTableAs(this, table, name) < 0) return E_FAIL;
    Player* player = GetPlayer();
    if (player && player->AttachRootTable(table.GetVM(), nullptr, true) < 0) return E_FAIL;
    return 0;
}

HRESULT MiseFileResource::SetToTable(const Sqrat::Object& table, const char* name) {
    return Bind(table, name);
}

HRESULT MiseFileResource::AddToTable(const Sqrat::Object& table, const char* name) {
    // A null or empty name falls back to the resource's own stName.
    return Bind(table, name && *name ? name : stName.c_str());
}

ResourcePtr MiseFileResource::Clone() {
    auto* copy = new (std::nothrow) MiseFileResource();
    if (!copy) return nullptr;
    CopyTargetValues(*copy);
    copy->nested.CopyFrom(nested);
    // CopyFrom gives the copy a new player that has no link to this target yet. When the source
    // has no document, or its document could not be cloned, there is no player and the copy is
    // returned without one.
    if (Player* player = copy->GetPlayer()) player->SetRenderTarget(copy);
    return copy->Self();
}

void MiseFileResource::PreDraw() {
    Player* player = GetPlayer();
    if (!player) return;
    player->PrepareDraw();
    player->Draw(0.0f, 0.0f);
}

void MiseFileResource::Update(int milliseconds) {
    Player* player = GetPlayer();
    if (!player) return;
    // The time is set before the update runs, so the nested player works with the outer player's
    // current time.
    player->SetCurrentTime(milliseconds);
    player->Update();
}

void MiseFileResource::BeginStage(int) {
    Player* player = GetPlayer();
    if (!player) return;
    player->BeginStage(0);
    // The target is handed over again at every stage, once the nested player has begun its own.
    player->SetRenderTarget(this);
}

void MiseFileResource::EndStage() {
    Player* player = GetPlayer();
    if (!player) return;
    player->EndStage();
    // The staged copy this resource belongs to is done with: its nested document leaves the
    // namespace it took, which the next stage's copy takes anew, even while something still
    // holds this copy.
    player->DetachScriptEnv();
}

bool MiseFileResource::LoadDocument(const char* baseDir) {
    if (!nested.LoadResource(baseDir, true)) {
        // A failed load has already let go of the earlier document, so there is no size to take
        // and the fixed small buffer stands in for it.
        CreateBuffer(32, 32, DefaultFormat);
        return false;
    }
    // The size is known only after the load, so the buffer is made here: a nested document with a
    // 640 by 480 screen gives a 640 by 480 target.
    CreateBuffer(nested.GetWidth(), nested.GetHeight(), DefaultFormat);
    GetPlayer()->SetRenderTarget(this);
    return true;
}

} // namespace Mise
