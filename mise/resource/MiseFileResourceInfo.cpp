/*
 * Turns a stored file name into a running nested document: the document is read, its resources are
 * loaded, and a controller and player are built over it. LoadResource works on a local document
 * and hands it to Adopt only when every step has succeeded, so the descriptor holds either the
 * whole set or nothing. CopyFrom reaches the same state from a clone of another descriptor's
 * document. Both release what was held before they build anew.
 */
#include "mise/resource/MiseFileResourceInfo.h"

#include "mise/model/ClassNames.h"
#include "mise/model/GamePath.h"
#include "mise/model/MiseData.h"
#include "mise/player/MiseController.h"
#include "mise/player/Player.h"

#include "platform/files/FailureReport.h"

namespace Mise {
namespace {

void Report(const char* what, const std::string& file) {
    VL4::ReportFailure(file, std::string("the nested document ") + what);
}

} // namespace

MiseFileResourceInfo::MiseFileResourceInfo() = default;

MiseFileResourceInfo::~MiseFileResourceInfo() {
    ReleaseResource();
}

Binder<MiseFileResourceInfo>& MiseFileResourceInfo::StaticBinder() {
    static Binder<MiseFileResourceInfo> binder(
        std::string(Names::MiseFileResourceInfo.name), Names::MiseFileResourceInfo.Alias(),
        [](TMemBinder<MiseFileResourceInfo>& t) { RegisterInfoValues(t); });
    return binder;
}

bool MiseFileResourceInfo::QueryInterface(const std::type_info& type, void** out) {
    return QueryOwnThenBase<MiseFileResourceInfo, BaseSerializable>(this, type, out);
}

std::string MiseFileResourceInfo::DocumentFile(const char* baseDir) const {
    return StoredPathInGameFolder(baseDir, stFilePath + "." + stFileExt);
}

bool MiseFileResourceInfo::LoadResource(const char* baseDir, bool reload) {
    // A reload drops the old document before the new one is tried, so a failure below leaves the
    // descriptor empty and does not bring the old one back.
    if (reload)
        ReleaseResource();
    else if (m_document)
        return true;
    const std::string file = DocumentFile(baseDir);
    if (file.empty()) {
        Report("names no file inside the game folder", stFilePath + "." + stFileExt);
        return false;
    }
    // Loading a document that is already being loaded further up would never end.
    if (MiseData::LoadingResourcesOf(MiseData::ScriptBasePath(file))) {
        Report("shows a document that contains it, and is not loaded", file);
        return false;
    }
    auto document = std::make_shared<MiseData>();
    if (!document->LoadFromFile(file.c_str(), false)) {
        Report("cannot be read", file);
        return false;
    }
    if (!document->LoadResources(baseDir, false)) {
        Report("has resources that do not load", file);
        return false;
    }
    Adopt(std::move(document));
    return true;
}

void MiseFileResourceInfo::Adopt(std::shared_ptr<MiseData> document) {
    // The controller is given the document both as a plain pointer and as a shared owner, so this
    // must run before the document is moved into m_document.
    auto controller = std::make_shared<MiseController>(document.get(), document);
    std::unique_ptr<Player> player = controller->CreatePlayer(nullptr);
    // The old player may still play the old document: it goes first.
    m_player = std::move(player);
    m_controller = std::move(controller);
    m_document = std::move(document);
}

bool MiseFileResourceInfo::ReleaseResource() {
    // Users go before what they use: the player, then the controller that made it, then the
    // document. Calling this on an empty descriptor does nothing.
    m_player.reset();
    m_controller.reset();
    m_document.reset();
    return true;
}

void MiseFileResourceInfo::CopyFrom(const MiseFileResourceInfo& source) {
    resourceID = source.resourceID;
    stFilePath = source.stFilePath;
    stFileExt = source.stFileExt;
    // Runs before the source is examined, so copying from an unloaded source also empties this
    // one. The source must therefore be a different descriptor, or its document would be gone
    // before it could be cloned.
    ReleaseResource();
    if (!source.m_document) return;
    std::shared_ptr<MiseData> clone = source.m_document->Clone();
    if (clone) Adopt(std::move(clone));
}

int MiseFileResourceInfo::GetWidth() const {
    return m_document ? m_document->screenWidth : 0;
}

int MiseFileResourceInfo::GetHeight() const {
    return m_document ? m_document->screenHeight : 0;
}

} // namespace Mise
