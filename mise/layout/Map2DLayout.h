#pragma once
// Shows a tile map: placements of chips from the tile resource of its layer. Placements are kept
// sorted by position so that a view rectangle selects the ones near it with a short walk from
// where the previous view's selection began; within a column the walk jumps to the view's first
// row, so a view costs what it shows, not the height of the map. Each placement builds its
// sprite once, on its first selection, and draws it until it moves or its chip changes.
#include "mise/graphics/Sprite.h"
#include "mise/layout/LayoutBase.h"
#include "mise/resource/TileResource.h"
#include "sqrat/Object.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace Mise {

// One placement of a chip on the map; the first ten fields are its stored form.
struct ChipLayout {
    std::uint32_t chipID = 0;
    std::int32_t left = 0, top = 0;
    float scaleX = 1.0f, scaleY = 1.0f, rotation = 0.0f;
    std::int32_t boundLeft = 0, boundTop = 0, boundWidth = 0, boundHeight = 0;
    // left and top plus the layer's position, refreshed whenever the placement is selected.
    float f_left = 0.0f, f_top = 0.0f;
    std::int32_t layoutID = 0;
    bool visible = true;
    float alpha = 1.0f;
    std::shared_ptr<Sprite> sprite;
    float renderLeft = 0.0f, renderTop = 0.0f;
};
using ChipLayoutPtr = std::shared_ptr<ChipLayout>;

// What scripts hold of one placement: the placement itself, kept alive by the holder.
struct ChipLayoutRef {
    ChipLayoutPtr placement;
    // The layout's count of moves made by scripts: its search index is out of date after one.
    std::weak_ptr<std::uint32_t> moves;

    template <auto Field> auto Get() const { return (*placement).*Field; }
    template <auto Field> void Set(std::remove_reference_t<decltype(ChipLayout{}.*Field)> v) {
        (*placement).*Field = v;
    }
    void SetLeft(std::int32_t v);
    void SetTop(std::int32_t v);
    float GetFLeft() const { return placement->f_left; }
    // Also moves the placement to the whole part.
    void SetFLeft(float v);
    float GetFTop() const { return placement->f_top; }
    void SetFTop(float v) { placement->f_top = v; }
};

class Map2DLayout final : public LayoutBase<Map2DLayout> {
public:
    // A placement near a rectangle with its chip (null when the chip table has no such ID).
    struct Collected {
        TileInfo* chip;
        ChipLayout* placement;
        int index;
    };

    static Binder<Map2DLayout>& StaticBinder();
    // Arranges the placements first; the scale is stored as 1.
    bool Save(IFileIO* io) override;
    // Placement records longer than the in-memory part that is read skip their surplus.
    bool Load(IFileIO* io, int version) override;
    // Placements are copied; their sprites are shared with this layout.
    LayoutPtr Clone() override;
    // Marks and loads the textures the placements use.
    HRESULT SetLayer(const std::shared_ptr<Layer>& layer) override;
    // Selects nothing: only an explicit view fills the draw list.
    HRESULT Update() override;
    HRESULT Draw(float x, float y) override;

    // Selects and prepares the placements inside a view rectangle in the coordinates of the
    // layer's parent.
    HRESULT UpdateView(float left, float top, float right, float bottom);
    // Appends the placements near a rectangle. With count, entries of out from *count on are
    // overwritten, and the new entries come in the placements' order; with hint, the walk
    // starts at that place of the search index and *hint receives where the selection begins
    // in it (in an arranged map, a placement's index).
    HRESULT CollectChips(std::vector<Collected>& out, int left, int top, int right, int bottom,
                         int* count = nullptr, int* hint = nullptr);
    // Bounding boxes, the order of the placements and the search margins.
    void PreArrangement();
    // Index of the first placement whose chip rectangle holds the point; -1 when none.
    int GetChipByPosition(int x, int y);
    bool SetChipRect(std::uint32_t chipID, int left, int top, int width, int height);
    bool SetChipLayout(int index, int left, int top);
    bool SetChipID(int index, std::uint32_t chipID);
    int GetChipID(int index) const;
    int GetRight();
    int GetLeft() const { return m_placements.empty() ? 0 : m_placements.front()->left; }
    int GetChipCount() const { return int(m_placements.size()); }

    static HRESULT RegisterClass(HSQUIRRELVM vm);

    // For reading: placements move through SetChipLayout or a script's ChipLayout, which keep
    // the search index up to date.
    const std::vector<ChipLayoutPtr>& Placements() const { return m_placements; }
    // What scripts are handed for placement index (in range).
    ChipLayoutRef RefOf(int index) const;
    // Replaces the placements; their sprites are dropped.
    void SetPlacements(std::vector<ChipLayout> placements);
    TileResource* GetTileResource();
    const std::vector<std::shared_ptr<Sprite>>& DrawList() const { return m_drawList; }

    std::int32_t layerType = 0;
    std::int32_t maxChipWidth = INT_MAX, maxChipHeight = INT_MAX;
    std::int32_t mapChipLeft = 0, mapChipTop = 0, mapChipRight = 0, mapChipBottom = 0;
    float alpha = 1.0f, scale = 1.0f;
    std::int32_t blend = 1, textureFilter = 0;
    bool zTestEnable = false, zWriteEnable = false, alphaTestEnable = true;
    std::int32_t curringType = 0;

private:
    // Points the owner's alpha and blend aliases at the layout's.
    HRESULT BindOwner(Layer& owner) override;
    // The owner's tile resource, found again when it was not resolved yet.
    TileResource* ResolveTileResource(const std::shared_ptr<Layer>& owner);
    HRESULT BuildChipSprite(ChipLayout& placement, const TileInfo& chip);
    void DropSprites();
    // Refers to the resource's current chip table and caches each placement's chip and
    // texture; with no table, lets the previous one go.
    void BindChipTable(TileResource* tiles);
    // The search index of the current placements, rebuilt when they were moved or reordered.
    void IndexPlacements();

    // One placement's position as the search reads it, the placement's index, and the run it
    // belongs to: the neighbours in the index at the same left, whose rows in a view are one
    // stretch found by binary search. The index is ordered by left, then top, whatever the
    // order of the placements: a map laid out row by row, or moved since it was arranged,
    // is searched as one arranged.
    struct SearchEntry {
        std::int32_t left, top;
        std::int32_t runStart, runEnd;
        std::int32_t placement;
    };

    std::vector<ChipLayoutPtr> m_placements;
    std::vector<TileInfo*> m_chipCache;
    std::vector<TileResource::ChipTable::TexturePtr> m_textureRefs;
    std::weak_ptr<TileResource::ChipTable> m_chipTable;
    // The table's rectangle count when the sprites were last let go.
    std::uint32_t m_rectRevision = 0;
    // Held so the resource outlives the layout's use of it even when the layer lets it go.
    ResourcePtr m_tileResource;
    float m_viewX = 0.0f, m_viewY = 0.0f, m_viewZ = 0.0f;
    std::vector<std::shared_ptr<Sprite>> m_drawList;
    // Kept between frames so that a view's selection and its vertices cost no allocation.
    std::vector<Collected> m_selected;
    std::vector<Sprite::Vertex> m_run;
    int m_searchHint = 0;
    std::vector<SearchEntry> m_index;
    // Whether the index holds the placements in their own order; otherwise a selection is put
    // back into the placements' order, the order they are drawn in.
    bool m_indexInOrder = true;
    bool m_indexed = false;
    std::shared_ptr<std::uint32_t> m_moves = std::make_shared<std::uint32_t>(0);
    std::uint32_t m_indexedMoves = 0;
    bool m_cloned = false;
};

} // namespace Mise
