// The renderer manager: owns the render VM and the command slots, and runs the current render
// function once a frame.
#pragma once

#include "sqrat/Table.h"

#include <memory>
#include <string>

namespace VL4 {
class IGraphics;
}

namespace Tarn::Renderer {

class Manager {
public:
    Manager();
    virtual ~Manager();

    bool Init(Sqrat::Table table, std::shared_ptr<VL4::IGraphics> graphics);
    void Render();
    void RenderByName(const std::string& name);
};

} // namespace Tarn::Renderer
