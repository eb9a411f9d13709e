#pragma once
// The renderer: owns the render VM, in which render scripts define render functions, and the
// named command slots that drawable objects connect to. Once a frame the current render
// function runs; the order in which it executes slots is the frame's draw order.
#include "sqrat/Table.h"

#include <memory>
#include <string>
#include <unordered_map>

namespace VL4 {
class IGraphics;
class IGraphicsContext;
} // namespace VL4

namespace Tarn::Renderer {

class CommandSlot;

class Manager {
public:
    Manager();
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // Once, right after construction: makes the render VM and binds the renderer's script API
    // into it and into `table` (the engine's `tarn` table, whose VM is the main VM).
    bool Init(Sqrat::Table table, std::shared_ptr<VL4::IGraphics> graphics);
    // Runs the current render function; nothing at all when there is none.
    void Render();
    // Runs the render VM's global function `name` instead; nothing when it is missing or null.
    void RenderByName(const std::string& name);
    // Lets go of everything the scripts own; the destructor runs it.
    void Reset();

    // The script API of the main VM.
    bool CompileFile(const std::string& path);
    std::shared_ptr<CommandSlot> CreateCommandSlot(const std::string& name);
    void SetRenderFunction(const std::string& name);
    Sqrat::Object GetSlotTable() const { return slotTable_; }
    void SetSlotTable(const Sqrat::Object& table) { slotTable_ = table; }

    HSQUIRRELVM GetRenderVM() const { return renderVM_; }
    VL4::IGraphics* GetGraphics() const { return graphics_.get(); }
    VL4::IGraphicsContext* GetContext() const { return context_.get(); }
    bool HasRenderFunction() const { return !renderFunction_.IsNull(); }
    std::shared_ptr<CommandSlot> FindSlot(const std::string& name) const;

    // The live renderer whose render VM `vm` is, or null.
    static Manager* FromRenderVM(HSQUIRRELVM vm);
    // The graphics object for objects that scripts create in `vm`: the System's for the main
    // VM, the renderer's for a render VM; null when neither is known.
    static VL4::IGraphics* GraphicsFor(HSQUIRRELVM vm);

private:
    void RunRenderFunction(const Sqrat::Object& function);
    void BindRenderVM();
    void BindMainVM();

    std::shared_ptr<VL4::IGraphics> graphics_;
    std::shared_ptr<VL4::IGraphicsContext> context_;
    HSQUIRRELVM renderVM_ = nullptr;
    HSQUIRRELVM mainVM_ = nullptr;
    Sqrat::Table tarnTable_;
    Sqrat::Table renderRoot_;
    Sqrat::Object slotTable_;
    Sqrat::Object renderFunction_;
    Sqrat::Object rendererInstance_;
    std::unordered_map<std::string, std::shared_ptr<CommandSlot>> slots_;
};

} // namespace Tarn::Renderer
