#pragma once
// What the renderer's script classes that draw at one command slot share: the graphics object
// they draw with and their one drawer connection.
#include "squirrel/include/squirrel.h"

#include <boost/signals2/connection.hpp>

namespace VL4 {
class IGraphics;
}

namespace Tarn::Renderer {

class CommandSlot;

class SlotDrawer {
public:
    // Replaces the drawer connection: Draw runs in that group whenever the slot executes. A
    // null slot only disconnects.
    void ConnectRenderSlot(CommandSlot* slot, int group);
    virtual void Draw() = 0;

protected:
    // Made from a script: the graphics object of the System (main VM) or of the renderer (render
    // VM) that the VM belongs to.
    explicit SlotDrawer(HSQUIRRELVM vm);
    explicit SlotDrawer(VL4::IGraphics* graphics) : graphics_(graphics) {}
    virtual ~SlotDrawer();
    SlotDrawer(const SlotDrawer&) = delete;
    SlotDrawer& operator=(const SlotDrawer&) = delete;

    VL4::IGraphics* graphics_;

private:
    boost::signals2::scoped_connection connection_;
};

} // namespace Tarn::Renderer
