#pragma once
// A resource that names a chip file: a table of chips (rectangles cut out of textures, each with
// an ID, a flag word, a bounding box and an optional attached object) and the descriptors of the
// textures they are cut from. The document stores only the file's name; the table is read when
// the document loads its resources, and textures load only once a tile map marks them in use.
#include "mise/binder/ISerializable.h"
#include "mise/model/ResourceInfo.h"
#include "mise/resource/ResourceKind.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Mise {

// The chip record exactly as a chip file stores it (little-endian, 120 bytes). The attached
// field stays a 32-bit word here: the attached object itself is kept beside the record.
struct TileInfo {
    std::uint32_t chipID;
    std::uint32_t textureID;
    std::int16_t left, top, width, height;
    std::uint64_t flags;
    std::uint32_t attachedClassId;
    // In the file: non-zero when an attached object follows. Zero once read.
    std::uint32_t attached;
    std::int8_t visible;
    std::uint8_t reserved0;
    std::int16_t boundType, boundLeft, boundTop, boundWidth, boundHeight;
    std::int32_t offsetX, offsetY;
    std::uint8_t reserved[68];
};
static_assert(sizeof(TileInfo) == 120, "the chip record is a file format");

// What scripts hold of one chip: the record inside its table, which the holder keeps alive, so
// an instance made before a new read or after the resource went still reads the table it came
// from.
struct TileInfoRef {
    std::shared_ptr<void> table;
    TileInfo* info = nullptr;

    // The script properties: 16-bit fields keep the low 16 bits of what is assigned as a signed
    // value, visible the low 8 bits; flag0 and flag1 are the low and high halves of the flags.
    template <auto Field> SQInteger Get() const;
    template <auto Field> void Set(SQInteger value);
    template <int Half> SQInteger GetFlag() const;
    template <int Half> void SetFlag(SQInteger value);
};

class TileResource final : public ResourceKind<TileResource> {
public:
    class ChipTable {
    public:
        struct Chip {
            TileInfo info{};
            // Null when the record had none or its class is not registered.
            SerializablePtr attached;
        };
        using TexturePtr = std::shared_ptr<ResourceInfo>;

        // Reads path (magic, version, header) and then the table; the stream is always closed.
        bool LoadChipFile(const std::string& path);
        // Chips and textures after the header. On failure the table keeps what was read.
        bool ReadChipTable(IFileIO* io, int version);
        // Loads every texture marked in use from dir; false when any of them fails.
        bool LoadTextures(const std::string& dir);

        // Never adds a record: an unknown ID answers null.
        TileInfo* Find(std::uint32_t chipID);
        const Chip* FindEntry(std::uint32_t chipID) const;
        // The first descriptor with that resourceID.
        TexturePtr FindTexture(std::uint32_t resourceID) const;

        std::map<std::uint32_t, Chip> chips;
        std::vector<TexturePtr> textures;
        // One mark for each texture, also when a read stops among them.
        std::vector<bool> textureInUse;
        // Counts changes of chip rectangles after the read: every layout that cut sprites from
        // this table cuts them again when it sees a new count.
        std::uint32_t rectRevision = 0;
        // What was said of this read: the textures by resourceID and the chip IDs a map placed
        // and the table lacks, each said once.
        std::set<std::uint32_t> saidTextures, saidChips;
    };
    using ChipTablePtr = std::shared_ptr<ChipTable>;

    static Binder<TileResource>& StaticBinder();
    bool Save(IFileIO* io) override;
    bool Load(IFileIO* io, int version) override;

    HRESULT RegisterClass(HSQUIRRELVM vm) override;
    // Shares the chip table (if one was read) with this resource.
    ResourcePtr Clone() override;
    std::string GetTypeName() override { return stChipFile; }

    bool LoadContent(const std::string& baseDir) override { return LoadChips(baseDir.c_str()); }
    // A lost device takes no chips: the table and its loaded textures stay as they are.
    bool ReleaseContent() override { return true; }
    bool RestoreContent(const std::string&) override { return true; }

    // A new table read from baseDir + stChipFile replaces the old one (clones keep theirs). The
    // file is found in the game folder as every stored path is (StoredPathInGameFolder).
    bool LoadChips(const char* baseDir);
    // Loads the textures marked in use from the directory of the last LoadChips.
    bool LoadTextures(const char* unused = nullptr);
    bool SetTextureInUse(std::uint32_t resourceID, bool inUse);
    // Says, once for each read of the chip file, what a tile map cannot show: every picture
    // marked in use that did not load, and every ID in placed that the table lacks. mapFile is
    // the map's document file (the chip file's path where it is not known), layerName the
    // map's layer.
    void SayUnshown(const std::string& mapFile, const std::string& layerName,
                    const std::set<std::uint32_t>& placed);
    TileInfo* FindChip(std::uint32_t chipID);
    ChipTable::TexturePtr FindTexture(std::uint32_t resourceID) const;
    // Only bit 0 can be changed.
    bool SetChipFlag(std::uint32_t chipID, int index, bool on);

    const ChipTablePtr& GetChipTable() const { return m_table; }
    // The chip for scripts; an empty reference when there is no such chip.
    TileInfoRef GetChipInfo(std::uint32_t chipID);
    const std::string& GetBaseDirectory() const { return m_baseDir; }

    std::string stChipFile;

private:
    ChipTablePtr m_table;
    std::string m_baseDir;
};

} // namespace Mise
