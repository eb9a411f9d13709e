/*
 * Reads a chip file into a table of chip records and texture descriptors, loads the textures
 * marked in use and hands single chips to Squirrel scripts. LoadChips makes a fresh ChipTable and
 * fills it; SetTextureInUse then marks descriptors and LoadTextures loads the marked ones, so the
 * calls belong in that order. Lookups go through m_table and answer null or false while there is
 * no table. Clones and script references share that table through shared pointers, so a change
 * made to a chip through one holder shows in the others.
 */
#include "mise/resource/TileResource.h"

#include "mise/binder/BinderRegistry.h"
#include "mise/binder/FlexibleClass.h"
#include "mise/binder/RecordIO.h"
#include "mise/graphics/IGraphics.h"
#include "mise/io/IFileIO.h"
#include "mise/model/ClassNames.h"
#include "mise/model/GamePath.h"
#include "mise/resource/TextureResourceInfo.h"
#include "platform/files/FailureReport.h"
#include "platform/files/SeekOrigin.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

namespace Mise {

template <auto Field> SQInteger TileInfoRef::Get() const {
    return info ? SQInteger(info->*Field) : 0;
}
// The field is a template argument, so each script property gets a plain getter and setter of its
// own without any lookup by name.
template <auto Field> void TileInfoRef::Set(SQInteger value) {
    if (!info) return;
    using V = std::remove_reference_t<decltype(info->*Field)>;
    // The detour through the unsigned type of the same width cuts the value to the field's low
    // bits: 65535 assigned to a 16-bit field is stored as -1, and 70000 as 4464.
    info->*Field = V(std::make_unsigned_t<V>(value));
}
// Half is 0 or 1 and gives a shift of 0 or 32 bits. With flags 0x0000000500000001, half 0 answers
// 1 and half 1 answers 5.
template <int Half> SQInteger TileInfoRef::GetFlag() const {
    return info ? SQInteger(std::uint32_t(info->flags >> (32 * Half))) : 0;
}
template <int Half> void TileInfoRef::SetFlag(SQInteger value) {
    if (!info) return;
    const std::uint64_t mask = std::uint64_t(0xFFFFFFFFu) << (32 * Half);
    // The other half survives through the inverted mask. The cast to 32 bits matters for negative
    // values: without it, -1 assigned to the low half would widen to 64 set bits and overwrite the
    // high half too.
    info->flags = (info->flags & ~mask) | (std::uint64_t(std::uint32_t(value)) << (32 * Half));
}

namespace {

constexpr std::uint32_t ChipFileMagic = 0x434D4432; // "2DMC"
constexpr std::uint32_t NewestChipFileVersion = 3;
// The record size in memory. Files state their own record size, which may be smaller or larger;
// ReadChipTable bridges the difference.
constexpr std::uint32_t ChipRecordBytes = sizeof(TileInfo);

void RegisterValues(TMemBinder<TileResource>& t) {
    t.AddValue("resourceID", &Resource::resourceID);
    t.AddValue("stChipFile", &TileResource::stChipFile);
    t.AddValue("stName", &Resource::stName);
}

// "dir/" for a directory that does not already end in a separator; "" stays "".
std::string WithSeparator(const char* dir) {
    std::string out = dir ? dir : "";
    // An empty directory must stay empty, because a lone "/" would turn a relative path into one
    // from the root. "data/map" becomes "data/map/", while "data\" is kept as it is.
    if (!out.empty() && out.back() != '/' && out.back() != '\\') out += '/';
    return out;
}

TileResource::ChipTable::TexturePtr ShareDescriptor(ResourceInfo* info) {
    // The pointer takes over the caller's reference and gives it back with Release when the last
    // holder goes, where a default deleter would call delete.
    return TileResource::ChipTable::TexturePtr(info, [](ResourceInfo* p) { p->Release(); });
}

// The descriptor behind a record made by class id; null (and let go) when the class is not one.
TileResource::ChipTable::TexturePtr AsDescriptor(SerializablePtr object) {
    auto* info = dynamic_cast<ResourceInfo*>(object.get());
    if (!info) return nullptr;
    // Ownership is let go only after the cast succeeded. On the null path above, the parameter
    // still owns the object and disposes of it.
    object.release();
    return ShareDescriptor(info);
}

void RegisterTileInfo(HSQUIRRELVM vm) {
    Sqrat::Class<TileInfoRef> c(vm, "Mise::TileInfo");
    c.Doc("one chip of a tile resource, as its chip file stores it");
#define KST_TILE_FIELD(name, field, text)                                                          \
    c.Prop(name, &TileInfoRef::Get<&TileInfo::field>, &TileInfoRef::Set<&TileInfo::field>, text)
    KST_TILE_FIELD("chipID", chipID, "its id");
    KST_TILE_FIELD("textureID", textureID, "the picture it cuts");
    // Both names reach one field, so assigning resourceID changes what textureID reads.
    KST_TILE_FIELD("resourceID", textureID, "another name of textureID");
    KST_TILE_FIELD("left", left, "its rectangle's left in the picture");
    KST_TILE_FIELD("top", top, "its rectangle's top");
    KST_TILE_FIELD("width", width, "its width");
    KST_TILE_FIELD("height", height, "its height");
    KST_TILE_FIELD("visible", visible, "whether it is drawn");
    KST_TILE_FIELD("boundType", boundType, "the kind of its wall box (0: none)");
    KST_TILE_FIELD("boundLeft", boundLeft, "its wall box's left");
    KST_TILE_FIELD("boundTop", boundTop, "its wall box's top");
    KST_TILE_FIELD("boundWidth", boundWidth, "its wall box's width");
    KST_TILE_FIELD("boundHeight", boundHeight, "its wall box's height");
#undef KST_TILE_FIELD
    c.Prop("flag0", &TileInfoRef::GetFlag<0>, &TileInfoRef::SetFlag<0>,
           "the low 32 bits of its flags");
    c.Prop("flag1", &TileInfoRef::GetFlag<1>, &TileInfoRef::SetFlag<1>,
           "the high 32 bits of its flags");
}

} // namespace

bool TileResource::ChipTable::LoadChipFile(const std::string& path) {
    std::unique_ptr<IFileIO> io(OpenFileReader(path.c_str()));
    if (!io) return false;
    std::uint32_t magic = 0, version = 0, headerBytes = 0;
    // The chain follows the order of the file and stops at the first failed step. The failure is
    // carried in ok instead of an early return, so that Close below is reached either way. The
    // header's contents are skipped by its stated length and not examined.
    bool ok = ReadU32(io.get(), magic) && magic == ChipFileMagic && ReadU32(io.get(), version) &&
              version <= NewestChipFileVersion && ReadU32(io.get(), headerBytes) &&
              SkipBytes(io.get(), headerBytes) && ReadChipTable(io.get(), int(version));
    io->Close();
    return ok;
}

// The stream must stand at the chip count. The layout is the count, the record size, then for each
// chip its record, an end offset and an optional attached object, followed by the texture count
// and the descriptors. The version is checked again because this can be called without
// LoadChipFile.
bool TileResource::ChipTable::ReadChipTable(IFileIO* io, int version) {
    if (!io || version < 0 || std::uint32_t(version) > NewestChipFileVersion) return false;
    std::int32_t count = 0;
    std::uint32_t recordBytes = 0;
    if (!ReadI32(io, count) || !ReadU32(io, recordBytes)) return false;
    // Old chips go only once both numbers were read; a stream that ends before that leaves the
    // table as it was.
    chips.clear();
    // Each chip takes its record and its end offset: a count that cannot fit is damage.
    const std::uint64_t perChip = std::uint64_t(recordBytes) + 4;
    if (count > 0) {
        const auto left = RemainingBytes(io);
        // The product is taken in 64 bits, where a 31-bit count times a 32-bit size cannot
        // overflow. Ten records of 120 bytes need at least 1240 bytes. A stream that cannot tell
        // its remaining length skips this test.
        if (left && std::uint64_t(count) * perChip > *left) return false;
    }
    // A record of 100 bytes fills the first 100 bytes of TileInfo and leaves the rest at its
    // preset values; one of 130 bytes gives 120 and has its last 10 skipped.
    const std::uint32_t kept = std::min(recordBytes, ChipRecordBytes);
    for (std::int32_t i = 0; i < count; ++i) {
        Chip chip;
        std::memset(&chip.info, 0, sizeof chip.info);
        // This preset lasts only for short records: the byte lies at offset 52, so a file record
        // of 53 bytes or more overwrites it.
        chip.info.reserved[0] = 1;
        std::uint32_t endOffset = 0;
        if (!ReadExact(io, &chip.info, kept) || !SkipBytes(io, recordBytes - kept) ||
            !ReadU32(io, endOffset))
            return false;
        if (chip.info.attached != 0) {
            // The word has done its work as a marker in the file; from here on Chip::attached
            // tells whether there is an object.
            chip.info.attached = 0;
            IPropertyBinder* binder = FindBinderByClassId(chip.info.attachedClassId);
            if (!binder) {
                // Only forward: every chip then takes bytes of its own, so a count the stream
                // could not check still ends with the bytes, whatever the stream. An end that
                // lies behind the record, or a stream that cannot say where it stands, is
                // damage.
                const int at = io->Seek(0, VL4::kSeekCurrent);
                // The end offset is an absolute stream position. Standing at 500 with an end of
                // 560, the reader skips 60 bytes; an end of 490 fails here before the unsigned
                // subtraction could wrap.
                if (at == -1 || endOffset < std::uint32_t(at)) return false;
                SkipBytes(io, endOffset - std::uint32_t(at));
            } else {
                chip.attached = CreateObject(binder);
                // The end offset is not used for a known class, so its Load must consume exactly
                // its own bytes: the next record is read from wherever it stops.
                if (!chip.attached || !chip.attached->Load(io, version)) return false;
            }
        }
        // The first record of an ID wins; a later one goes with its attached object.
        chips.emplace(chip.info.chipID, std::move(chip));
    }

    std::int32_t textureCount = 0;
    if (!ReadI32(io, textureCount)) return false;
    // The two vectors are cleared together and grow together, since an index into one is used for
    // the other.
    textures.clear();
    textureInUse.clear();
    // Every descriptor takes at least its four-byte id.
    if (textureCount > 0) {
        const auto left = RemainingBytes(io);
        if (left && std::uint64_t(textureCount) * 4 > *left) return false;
    }
    for (std::int32_t i = 0; i < textureCount; ++i) {
        // Version 1 stores a bare id and path for each texture. The other versions store a class
        // id followed by that object's own record.
        if (version == 1) {
            auto* info = new (std::nothrow) TextureResourceInfo();
            if (!info) return false;
            // Wrapped before the reads, so that a failed read below releases the descriptor.
            TexturePtr shared = ShareDescriptor(info);
            std::uint32_t id = 0;
            if (!ReadU32(io, id) || !io->ReadString(info->stFilePath)) return false;
            info->resourceID = id;
            textures.push_back(std::move(shared));
            textureInUse.push_back(false);
        } else {
            std::uint32_t classId = 0;
            if (!ReadU32(io, classId)) return false;
            SerializablePtr object = CreateByClassId(classId);
            if (!object || !object->Load(io, version)) return false;
            TexturePtr shared = AsDescriptor(std::move(object));
            if (!shared) return false;
            textures.push_back(std::move(shared));
            textureInUse.push_back(false);
        }
    }
    return true;
}

// A failure does not stop the loop, and unmarked textures do not count, so a table with no marks
// answers true.
bool TileResource::ChipTable::LoadTextures(const std::string& dir) {
    bool all = true;
    for (std::size_t i = 0; i < textures.size(); ++i) {
        if (!textureInUse[i]) continue;
        ResourceInfo& texture = *textures[i];
        if (texture.ResolvePath(dir.c_str()).empty())
            ReportOutsideGameFolder(texture.stFilePath, "a texture of a chip file");
        // The load stands left of the && on purpose: the other way round, one failure would keep
        // the remaining textures from loading.
        all = texture.LoadResource(dir.c_str(), false) && all;
    }
    return all;
}

// The pointer leads into a map node. It stays good while other chips are added and dies when chips
// is cleared or the table goes.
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

// Restores only the registered values. The chip file itself is read later, through LoadContent and
// LoadChips.
bool TileResource::Load(IFileIO* io, int version) {
    return io && version == RecordVersion && StaticBinder().LoadRecord(this, io);
}

ResourcePtr TileResource::Clone() {
    auto* copy = new (std::nothrow) TileResource();
    if (!copy) return nullptr;
    CopyResourceValues(*copy);
    copy->stChipFile = stChipFile;
    // The table is shared and not copied: texture marks and chip flags set on one resource show in
    // the other until either of them calls LoadChips.
    copy->m_table = m_table;
    copy->m_baseDir = m_baseDir;
    return copy->Self();
}

bool TileResource::LoadChips(const char* baseDir) {
    if (stChipFile.empty()) return false;
    m_baseDir = WithSeparator(baseDir);
    // A new object is made instead of emptying the old one, because script references still point
    // into the old. It is in place before the path is checked and read, so a failure leaves an
    // empty or partly filled table and not the previous one.
    m_table = std::make_shared<ChipTable>();
    const std::string path = StoredPathInGameFolder(m_baseDir.c_str(), stChipFile);
    if (path.empty()) {
        ReportOutsideGameFolder(stChipFile, "the chip file of the tile resource \"" + stName + "\"");
        return false;
    }
    return m_table->LoadChipFile(path);
}

bool TileResource::LoadTextures(const char*) {
    if (stChipFile.empty()) return false;
    if (!m_table) return true;
    // The argument is ignored in favour of the directory LoadChips stored, so textures are sought
    // beside the chip data whatever the caller passes.
    return m_table->LoadTextures(WithSeparator(m_baseDir.c_str()));
}

// Marks each descriptor with that id, duplicates included, and answers true even when none
// matches. It loads nothing itself; the mark takes effect at the next LoadTextures.
bool TileResource::SetTextureInUse(std::uint32_t resourceID, bool inUse) {
    if (!m_table) return false;
    for (std::size_t i = 0; i < m_table->textures.size(); ++i)
        if (m_table->textures[i]->resourceID == resourceID) m_table->textureInUse[i] = inUse;
    return true;
}

void TileResource::SayUnshown(const std::string& mapFile, const std::string& layerName,
                              const std::set<std::uint32_t>& placed) {
    if (!m_table) return;
    ChipTable& table = *m_table;
    const std::string file = mapFile.empty() ? m_baseDir + stChipFile : mapFile;
    const std::string map = "the tile map \"" + layerName + "\" of " + file;
    // Without a device no picture was asked for.
    if (*GetGraphicsInstancePtr()) {
        const std::string dir = WithSeparator(m_baseDir.c_str());
        for (std::size_t i = 0; i < table.textures.size(); ++i) {
            void* out = nullptr;
            if (!table.textureInUse[i] ||
                !table.textures[i]->QueryInterface(typeid(TextureResourceInfo), &out))
                continue;
            // In the test below, the insert comes last, so an id is recorded only when it is
            // really about to be reported; a texture that is fine now can still be reported later.
            const auto& texture = *static_cast<const TextureResourceInfo*>(out);
            // One outside the game folder was said as the textures loaded.
            if (texture.texture || texture.FileCandidates(dir.c_str()).empty() ||
                !table.saidTextures.insert(texture.resourceID).second)
                continue;
            texture.ReportUnloaded(dir.c_str(), "the picture of the chip file \"" + stChipFile +
                                                    "\" that " + map + " shows");
        }
    }
    // The sets of reported ids live in the table, so LoadChips starts them afresh and clones do
    // not repeat each other's reports.
    for (const std::uint32_t id : placed)
        if (!table.Find(id) && table.saidChips.insert(id).second)
            VL4::ReportFailure(file, "the tile map \"" + layerName + "\" places chip " +
                                         std::to_string(id) + ", which the chip file \"" +
                                         stChipFile + "\" lacks: nothing shows there");
}

// The pointer is borrowed from the table; a later LoadChips can free it. GetChipInfo returns one
// that holds the table as well.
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
    // With index 0 the bit is 1: flags of 6 become 7 when it is set and 6 again when it is
    // cleared. The other 63 bits are untouched.
    const std::uint64_t bit = std::uint64_t(1) << index;
    chip->flags = on ? chip->flags | bit : chip->flags & ~bit;
    return true;
}

namespace {
// GetChipInfo(chipID): the chip, or null.
SQInteger PushChipInfo(HSQUIRRELVM v) {
    TileResource* self = nullptr;
    SQInteger id = 0;
    try {
        // Stack slot 1 is the script's `this`. The exception is turned into a script error here so
        // that it does not travel through the VM's C code.
        self = Sqrat::ClassType<TileResource>::Get(v, 1, false);
    } catch (const Sqrat::Exception&) {
        return sq_throwerror(v, "Invalid arguments.");
    }
    // Exactly one argument is allowed, since `this` makes the count two. The id is then taken as
    // 32 unsigned bits, so -1 looks for chip 4294967295.
    if (sq_gettop(v) != 2 || SQ_FAILED(sq_getinteger(v, 2, &id)))
        return sq_throwerror(v, "Invalid arguments.");
    TileInfoRef ref = self->GetChipInfo(std::uint32_t(id));
    if (!ref.info) {
        sq_pushnull(v);
        return 1;
    }
    Sqrat::ClassType<TileInfoRef>::PushCopy(v, ref);
    return 1;
}
} // namespace

TileInfoRef TileResource::GetChipInfo(std::uint32_t chipID) {
    TileInfo* info = FindChip(chipID);
    if (!info) return {};
    // The shared pointer beside the raw one is what keeps the record alive for as long as a script
    // holds the reference.
    return {m_table, info};
}

HRESULT TileResource::RegisterClass(HSQUIRRELVM vm) {
    if (!vm) return port::d3d9::E_INVALIDARG;
    try {
        // TileInfo comes first because GetChipInfo pushes instances of that class.
        RegisterTileInfo(vm);
        SqratEx::FlexibleClass<TileResource, SqratEx::MiseResourceAllocator<TileResource>> c(
            vm, "Mise::TileResource");
        c.Doc("the chips of a tile map: rectangles of pictures, read from a chip file");
        c.Func("SetChipFlag", &TileResource::SetChipFlag,
               "(chip, index, on) sets or clears flag bit index (only 0) of the chip; false for no "
               "such chip")
            .SquirrelFunc("GetChipInfo", &PushChipInfo,
                          "(chip) -> Mise::TileInfo: the chip of that id; null when there is none")
            .Var("resourceID", ScriptMember<TileResource>(&Resource::resourceID),
                 "its id in the document")
            .Var("stName", ScriptMember<TileResource>(&Resource::stName), "its name");
        Sqrat::RootTable(vm).Bind("TileResource", c);
    } catch (const Sqrat::Exception&) {
        return port::d3d9::E_FAIL;
    }
    return 0;
}

} // namespace Mise
