#include "mise/model/ModelBinders.h"

#include "mise/model/KeyFrame.h"
#include "mise/model/Layer.h"
#include "mise/model/MiseData.h"
#include "mise/model/Script.h"
#include "mise/model/TimeLine.h"

namespace Mise {

void RegisterModelBinders() {
    RegisterBinders<MiseData, Layer, Script, TimeLine, KeyFrame>();
}

} // namespace Mise
