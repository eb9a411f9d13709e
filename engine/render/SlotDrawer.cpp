/*
 * Keeps a drawer tied to at most one command slot; connecting again, even to null, first drops the
 * earlier connection, as does destruction.
 */
#include "engine/render/SlotDrawer.h"

#include "engine/render/CommandSlot.h"
#include "engine/render/Manager.h"

namespace Tarn::Renderer {

SlotDrawer::SlotDrawer(HSQUIRRELVM vm) : graphics_(Manager::GraphicsFor(vm)) {}

SlotDrawer::~SlotDrawer() = default;

void SlotDrawer::ConnectRenderSlot(CommandSlot* slot, int group) {
    connection_.disconnect();
    if (slot) connection_ = slot->Connect(group, [this] { Draw(); });
}

} // namespace Tarn::Renderer
