#include "mise/resource/TileResource.h"

#include "mise/binder/BinderRegistry.h"
#include "mise/binder/FlexibleClass.h"
#include "mise/binder/RecordIO.h"
#include "mise/io/IFileIO.h"
#include "mise/model/ClassNames.h"
#include "mise/resource/TextureResourceInfo.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace Mise {
namespace {

constexpr std::uint32_t ChipFileMagic = 0x434D4432; // "2DMC"
constexpr std::uint32_t NewestChipFileVersion = 3;
constexpr std::uint32_t ChipRecordBytes = sizeof(TileInfo);

void RegisterValues(TMemBinder<TileResource>& t) {
    t.AddValue("resourceID", &Resource::resourceID);
    t.AddValue("stChipFile", &TileResource::stChipFile);
    t.AddValue("stName", &Resource::stName);
}

// "dir/" for a directory that does not already end in a separator; "" stays "".
std::string WithSeparator(const char* dir) {
    std::string out = dir ? dir : "";
    if (!out.empty() && out.back() != '/' && out.back() != '\\') out += '/';
    return out;
}

TileResource::ChipTable::TexturePtr ShareDescriptor(ResourceInfo* info) {
    return TileResource::ChipTable::TexturePtr(info, [](ResourceInfo* p) { p->Release(); });
}

// The descriptor behind a record made by class id; null (and let go) when the class is not one.
TileResource::ChipTable::TexturePtr AsDescriptor(SerializablePtr object) {
    auto* info = dynamic_cast<ResourceInfo*>(object.get());
    if (!info) return nullptr;
    object.release();
    return ShareDescriptor(info);
}

} // namespace

bool TileResource::ChipTable::LoadChipFile(const std::string& path) {
    std::unique_ptr<IFileIO> io(OpenFileReader(path.c_str()));
    if (!io) return false;
    std::uint32_t magic = 0, version = 0, headerBytes = 0;
    bool ok = ReadU32(io.get(), magic) && magic == ChipFileMagic && ReadU32(io.get(), version) &&
              version <= NewestChipFileVersion && ReadU32(io.get(), headerBytes) &&
              SkipBytes(io.get(), headerBytes) && ReadChipTable(io.get(), int(version));
    io->Close();
    return ok;
}

bool TileResource::ChipTable::ReadChipTable(IFileIO* io, int version) {
    if (!io || version < 0 || std::uint32_t(version) > NewestChipFileVersion) return false;
    std::int32_t count = 0;
    std::uint32_t recordBytes = 0;
    if (!ReadI32(io, count) || !ReadU32(io, recordBytes)) return false;
    chips.clear();
    // Each chip takes its record and its end offset: a count that cannot fit is damage.
    const std::uint64_t perChip = std::uint64_t(recordBytes) + 4;
    if (count > 0) {
        const auto left = RemainingBytes(io);
        if (left && std::uint64_t(count) * perChip > *left) return false;
    }
    const std::uint32_t kept = std::min(recordBytes, ChipRecordBytes);
    for (std::int32_t i = 0; i < count; ++i) {
        Chip chip;
        std::memset(&chip.info, 0, sizeof chip.info);
        chip.info.reserved[0] = 1;
        std::uint32_t endOffset = 0;
        if (!ReadExact(io, &chip.info, kept) || !SkipBytes(io, recordBytes - kept) ||
            !ReadU32(io, endOffset))
            return false;
        if (chip.info.attached != 0) {
            chip.info.attached = 0;
            IPropertyBinder* binder = FindBinderByClassId(chip.info.attachedClassId);
            if (!binder) {
                const auto size = io->GetSize();
                if (endOffset > INT_MAX || (size >= 0 && std::int64_t(endOffset) > size))
                    SkipToEnd(io);
                else
                    io->Seek(int(endOffset), 0);
            } else {
                chip.attached = CreateObject(binder);
                if (!chip.attached || !chip.attached->Load(io, version)) return false;
            }
        }
        // The first record of an ID wins; a later one goes with its attached object.
        chips.emplace(chip.info.chipID, std::move(chip));
    }

    std::int32_t textureCount = 0;
    if (!ReadI32(io, textureCount)) return false;
    textures.clear();
    textureInUse.clear();
    // Every descriptor takes at least its four-byte id.
    if (textureCount > 0) {
        const auto left = RemainingBytes(io);
        if (left && std::uint64_t(textureCount) * 4 > *left) return false;
    }
    for (std::int32_t i = 0; i < textureCount; ++i) {
        if (version == 1) {
            auto* info = new (std::nothrow) TextureResourceInfo();
            if (!info) return false;
            TexturePtr shared = ShareDescriptor(info);
            std::uint32_t id = 0;
            if (!ReadU32(io, id) || !io->ReadString(info->stFilePath)) return false;
            info->resourceID = id;
            textures.push_back(std::move(shared));
        } else {
            std::uint32_t classId = 0;
            if (!ReadU32(io, classId)) return false;
            SerializablePtr object = CreateByClassId(classId);
            if (!object || !object->Load(io, version)) return false;
            TexturePtr shared = AsDescriptor(std::move(object));
            if (!shared) return false;
            textures.push_back(std::move(shared));
        }
    }
    textureInUse.assign(textures.size(), false);
    return true;
}

bool TileResource::ChipTable::LoadTextures(const std::string& dir) {
    bool all = true;
    for (std::size_t i = 0; i < textures.size(); ++i)
        if (textureInUse[i]) all = textures[i]->LoadResource(dir.c_str(), false) && all;
    return all;
}

TileInfo* TileResource::ChipTable::Find(std::uint32_t chipID) {
    auto it = chips.find(chipID);
    return it == chips.end() ? nullptr : &it->second.info;
}

const TileResource::ChipTable::Chip*
TileResource::ChipTable::FindEntry(std::uint32_t chipID) const {
    auto it = chips.find(chipID);
    return it == chips.end() ? nullptr : &it->second;
}

TileResource::ChipTable::TexturePtr
TileResource::ChipTable::FindTexture(std::uint32_t resourceID) const {
    for (const TexturePtr& texture : textures)
        if (texture->resourceID == resourceID) return texture;
    return nullptr;
}

Binder<TileResource>& TileResource::StaticBinder() {
    static Binder<TileResource> binder(std::string(Names::TileResource.name),
                                       Names::TileResource.Alias(), &RegisterValues);
    return binder;
}

bool TileResource::Save(IFileIO* io) {
    bool written = false;
    return io && StaticBinder().SaveRecord(this, io, &written) && written;
}

bool TileResource::Load(IFileIO* io, int version) {
    return io && version == RecordVersion && StaticBinder().LoadRecord(this, io);
}

bool TileResource::QueryInterface(const std::type_info& type, void** out) {
    if (!out || type != typeid(TileResource)) return false;
    *out = this;
    return true;
}

ResourcePtr TileResource::Clone() {
    auto* copy = new (std::nothrow) TileResource();
    if (!copy) return nullptr;
    CopyResourceValues(*copy);
    copy->stChipFile = stChipFile;
    copy->m_table = m_table;
    copy->m_baseDir = m_baseDir;
    return copy->Self();
}

bool TileResource::LoadChips(const char* baseDir) {
    if (stChipFile.empty()) return false;
    m_baseDir = WithSeparator(baseDir);
    m_table = std::make_shared<ChipTable>();
    return m_table->LoadChipFile(m_baseDir + stChipFile);
}

bool TileResource::LoadTextures(const char*) {
    if (stChipFile.empty()) return false;
    if (!m_table) return true;
    return m_table->LoadTextures(WithSeparator(m_baseDir.c_str()));
}

bool TileResource::SetTextureInUse(std::uint32_t resourceID, bool inUse) {
    if (!m_table) return false;
    for (std::size_t i = 0; i < m_table->textures.size(); ++i)
        if (m_table->textures[i]->resourceID == resourceID) m_table->textureInUse[i] = inUse;
    return true;
}

TileInfo* TileResource::FindChip(std::uint32_t chipID) {
    return m_table ? m_table->Find(chipID) : nullptr;
}

TileResource::ChipTable::TexturePtr TileResource::FindTexture(std::uint32_t resourceID) const {
    return m_table ? m_table->FindTexture(resourceID) : nullptr;
}

bool TileResource::SetChipFlag(std::uint32_t chipID, int index, bool on) {
    if (!m_table || index != 0) return false;
    TileInfo* chip = m_table->Find(chipID);
    if (!chip) return false;
    const std::uint64_t bit = std::uint64_t(1) << index;
    chip->flags = on ? chip->flags | bit : chip->flags & ~bit;
    return true;
}

HRESULT TileResource::RegisterClass(HSQUIRRELVM vm) {
    if (!vm) return port::d3d9::E_INVALIDARG;
    try {
        SqratEx::FlexibleClass<TileResource, SqratEx::MiseResourceAllocator<TileResource>> c(
            vm, "Mise::TileResource");
        c.Func("SetChipFlag", &TileResource::SetChipFlag)
            .Var("resourceID", ScriptMember<TileResource>(&Resource::resourceID))
            .Var("stName", ScriptMember<TileResource>(&Resource::stName));
        Sqrat::RootTable(vm).Bind("TileResource", c);
    } catch (const Sqrat::Exception&) {
        return port::d3d9::E_FAIL;
    }
    return 0;
}

} // namespace Mise
