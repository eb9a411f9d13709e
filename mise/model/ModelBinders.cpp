#include "mise/model/ModelBinders.h"

#include "mise/model/KeyFrame.h"
#include "mise/model/Script.h"
#include "mise/model/TimeLine.h"

namespace Mise {

void RegisterModelBinders() {
    RegisterBinders<Script, KeyFrame, TimeLine>();
}

} // namespace Mise
