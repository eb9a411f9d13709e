#pragma once
// The descriptor of a nested document: which document file another document shows, and, once
// loaded, that document with a controller and a player of its own. The three are made together
// and let go together.
#include "mise/binder/Binder.h"
#include "mise/model/ResourceInfo.h"

#include <memory>
#include <string>

namespace Mise {

class MiseController;
class MiseData;
class Player;

class MiseFileResourceInfo final : public ResourceInfo {
public:
    MiseFileResourceInfo();
    // The player goes first, then the controller and the document it plays.
    ~MiseFileResourceInfo() override;
    MiseFileResourceInfo(const MiseFileResourceInfo&) = delete;
    MiseFileResourceInfo& operator=(const MiseFileResourceInfo&) = delete;

    static Binder<MiseFileResourceInfo>& StaticBinder();
    IPropertyBinder* GetBinder() override { return &StaticBinder(); }
    bool Save(IFileIO* io) override { return SaveInfo(this, io); }
    bool Load(IFileIO* io, int) override { return LoadInfo(this, io); }
    bool QueryInterface(const std::type_info& type, void** out) override;
    void Release() override { delete this; }

    // Reads the document file DocumentFile(baseDir) and loads its resources from baseDir, then
    // makes its controller and player. Without reload a loaded descriptor answers true at once.
    // False, keeping nothing, when the file is outside the game folder, does not read, is a
    // document whose resources are being loaded on this thread (a document that would show
    // itself), or when one of its resources fails.
    bool LoadResource(const char* baseDir, bool reload) override;
    // Always true.
    bool ReleaseResource() override;

    // stFilePath + "." + stFileExt as a game-folder path (StoredPathInGameFolder); empty when
    // nothing of it lies in the game folder.
    std::string DocumentFile(const char* baseDir) const;

    // The stored values, and of a loaded source its document's clone with a controller and a
    // player of their own.
    void CopyFrom(const MiseFileResourceInfo& source);

    // The nested document's screen size; 0 while none is loaded.
    int GetWidth() const;
    int GetHeight() const;

    MiseData* GetDocument() const { return m_document.get(); }
    MiseController* GetController() const { return m_controller.get(); }
    Player* GetPlayer() const { return m_player.get(); }

private:
    // Takes a loaded document: a controller over it and that controller's player.
    void Adopt(std::shared_ptr<MiseData> document);

    std::shared_ptr<MiseData> m_document;
    std::shared_ptr<MiseController> m_controller;
    std::unique_ptr<Player> m_player;
};

} // namespace Mise
