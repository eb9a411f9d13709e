#include "engine/render/Manager.h"

namespace Tarn::Renderer {

Manager::Manager() = default;
Manager::~Manager() = default;

bool Manager::Init(Sqrat::Table, std::shared_ptr<VL4::IGraphics>) {
    return true;
}

void Manager::Render() {}

void Manager::RenderByName(const std::string&) {}

} // namespace Tarn::Renderer
