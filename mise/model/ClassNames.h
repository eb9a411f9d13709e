#pragma once
// The names every stored class of the document library enters the binder registry under: the
// registered name, whose class id new records carry, and the legacy alias that older records
// (and name lookups) still use. Each class's binder takes its names from here.
#include <string_view>

namespace Mise {

struct ClassNames {
    std::string_view name;
    // Empty: the class has no alias.
    std::string_view alias;

    const char* Alias() const { return alias.empty() ? nullptr : alias.data(); }
};

namespace Names {
inline constexpr ClassNames MiseData{"MiseData", ".?AVCMise@@"};
inline constexpr ClassNames Layer{"Layer", ".?AVCMiseLayer@@"};
inline constexpr ClassNames Script{"Script", ".?AVCMiseScript@@"};
inline constexpr ClassNames TimeLine{"TimeLine", ".?AVCMiseTimeLine@@"};
inline constexpr ClassNames KeyFrame{"KeyFrame", ".?AVCMiseKey@@"};
inline constexpr ClassNames TextureResourceInfo{"TextureResourceInfo", ".?AVTextureResourceInfo@@"};
inline constexpr ClassNames ImageResource{"ImageResource", ".?AVCMiseResource2D@@"};
inline constexpr ClassNames RenderTarget{"RenderTarget", ".?AVCMiseRenderTarget@@"};
inline constexpr ClassNames TileResource{"ChipResource", ".?AVCMiseResourceChip@@"};
inline constexpr ClassNames MiseFileResourceInfo{"MiseFileResourceInfo",
                                                 ".?AVMiseFileResourceInfo@@"};
inline constexpr ClassNames MiseFileResource{"MiseFileResource", ".?AVCMiseFileResource@@"};
inline constexpr ClassNames IFSResourceInfo{"IFSResourceInfo", ".?AVIFSResourceInfo@@"};
inline constexpr ClassNames IFSMeshResource{"IFSMeshResource", {}};
inline constexpr ClassNames BitmapFontResource{"BitmapFontResource", {}};
inline constexpr ClassNames Physics2DWorldResource{"Physics2DWorldResource",
                                                   ".?AVCPhysics2DWorldResource@@"};

// The layouts: everything a key frame can show.
inline constexpr ClassNames StringLayout{"StringLayout", ".?AVCStringLayout@@"};
inline constexpr ClassNames SpriteLayout{"SpriteLayout", ".?AVC2DLayout@@"};
inline constexpr ClassNames Map2DLayout{"Map2DLayout", ".?AVC2DMapLayout@@"};
inline constexpr ClassNames IFSMeshLayout{"IFSMeshLayout", {}};
inline constexpr ClassNames MiseLayout{"MiseLayout", ".?AVCMiseLayout@@"};
inline constexpr ClassNames ReservedLayout{"ReservedLayout", ".?AVCReservedLayout@@"};
// The game's render layout. Older documents and the editor name it by the alias, which is
// also the layer name that asks for it in place of a reserved layout.
inline constexpr ClassNames TarnRenderLayout{"TarnRenderLayout", "Tarn::Render1"};
} // namespace Names

// The layout classes in the order the document editor lists them.
inline constexpr ClassNames LayoutClassNames[] = {
    Names::StringLayout, Names::SpriteLayout,   Names::Map2DLayout,      Names::IFSMeshLayout,
    Names::MiseLayout,   Names::ReservedLayout, Names::TarnRenderLayout,
};

} // namespace Mise
