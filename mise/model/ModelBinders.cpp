/*
 * Hands the binders of the document, its layers, scripts, timelines, key frames and resource
 * classes to the registry; a new stored class of the model has to join one of these lists before
 * records that name it by class id can be read.
 */
#include "mise/model/ModelBinders.h"

#include "mise/model/KeyFrame.h"
#include "mise/model/Layer.h"
#include "mise/model/MiseData.h"
#include "mise/model/Script.h"
#include "mise/model/TimeLine.h"
#include "mise/resource/BitmapFontResource.h"
#include "mise/resource/IFSMeshResource.h"
#include "mise/resource/ImageResource.h"
#include "mise/resource/MiseFileResource.h"
#include "mise/resource/Physics2DWorldResource.h"
#include "mise/resource/RenderTarget.h"
#include "mise/resource/TextureResourceInfo.h"
#include "mise/resource/TileResource.h"

namespace Mise {

void RegisterModelBinders() {
    RegisterBinders<MiseData, Layer, Script, TimeLine, KeyFrame>();
    RegisterBinders<TextureResourceInfo, ImageResource, RenderTarget, BitmapFontResource>();
    RegisterBinders<TileResource, MiseFileResourceInfo, MiseFileResource>();
    RegisterBinders<Physics2DWorldResource>();
    RegisterBinders<IFSResourceInfo, IFSMeshResource>();
}

} // namespace Mise
