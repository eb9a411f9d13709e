#pragma once
// A document shown inside another: a render target that embeds the nested document's
// descriptor. The nested player runs in step with the player of the outer document (staged
// with it, fed its time, prepared and drawn before its layers) and draws the nested document
// into this target, which sprites can show; a nested-document layout draws the nested player
// straight into a layer instead.
#include "mise/resource/MiseFileResourceInfo.h"
#include "mise/resource/RenderTarget.h"

namespace Mise {

class Player;

class MiseFileResource final : public ResourceKind<MiseFileResource, RenderTarget> {
public:
    MiseFileResource();
    ~MiseFileResource() override;

    static Binder<MiseFileResource>& StaticBinder();
    // The record, then the descriptor's; the outcome is the descriptor's.
    bool Save(IFileIO* io) override;
    bool Load(IFileIO* io, int version) override;

    HRESULT RegisterClass(HSQUIRRELVM vm) override;
    // Scripts receive instances that hold no count. Once bound, a loaded nested document is
    // attached to the VM's root table under its own name; E_FAIL when that fails.
    HRESULT SetToTable(const Sqrat::Object& table, const char* name) override;
    HRESULT AddToTable(const Sqrat::Object& table, const char* name) override;
    // A target of its own, and of a loaded nested document a clone with a player of its own
    // that draws into the copy.
    ResourcePtr Clone() override;
    std::string GetTypeName() override { return stTextureName; }
    // The nested player prepares and draws itself into this target.
    void PreDraw() override;
    // The nested player takes the outer player's time and runs its update.
    void Update(int milliseconds) override;
    // The nested player stages from its own beginning, whatever the outer time.
    void BeginStage(int time) override;
    // Ends the nested stage and takes the nested document's scripts out of the root table.
    void EndStage() override;

    bool LoadContent(const std::string& baseDir) override { return LoadDocument(baseDir.c_str()); }

    // Loads the nested document afresh. The target takes the nested document's screen size and
    // the nested player draws into it; when the document does not load the target is 32 x 32
    // and the answer false.
    bool LoadDocument(const char* baseDir);

    // The nested player; null while no document is loaded.
    Player* GetPlayer() const { return nested.GetPlayer(); }

    MiseFileResourceInfo nested;

private:
    // table[name] := an instance without a count, then the nested player attached.
    HRESULT Bind(const Sqrat::Object& table, const char* name);
};

} // namespace Mise
