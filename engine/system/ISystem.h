// The engine's central object as all other code sees it: devices, renderer, effect adapter, the
// script table, release of script handles, the per-frame update signal and asynchronous tasks.
#pragma once

#include "engine/system/UpdateSignal.h"
#include "sqrat/Function.h"
#include "sqrat/Object.h"
#include "sqrat/Table.h"

#include <functional>
#include <memory>
#include <string>

struct SDL_Window;

namespace VL4 {
class IGraphics;
class IGraphicsContext;
class IInput;
class ISound;
class IME;
struct D3D9VertexShader;
struct D3D9PixelShader;
struct D3D9RenderTarget;
} // namespace VL4

namespace Tarn {

class IBM;
namespace Renderer {
class Manager;
}

// The platform's window handle.
using WindowHandle = SDL_Window*;

// Work run on a worker thread; its result is the task's outcome.
using AsyncTaskFunction = std::function<bool()>;

class ISystem {
public:
    // Stores the process-wide instance (releasing the previous one) and returns the slot.
    static std::shared_ptr<ISystem>& SetInstance(std::shared_ptr<ISystem> system);
    // The process-wide instance; null when none is set.
    static ISystem* GetInstance();

    virtual std::shared_ptr<ISystem> SharedFromThis() = 0;
    virtual ~ISystem();
    virtual void Shutdown() = 0;
    virtual void Update() = 0;
    virtual void SetGraphics(std::shared_ptr<VL4::IGraphics> graphics) = 0;
    virtual void SetInput(std::shared_ptr<VL4::IInput> input) = 0;
    virtual void SetSound(std::shared_ptr<VL4::ISound> sound) = 0;
    virtual void BindScriptTable(Sqrat::Table table) = 0;
    virtual void BindRootTable(HSQUIRRELVM vm) = 0;
    virtual void SetBM(std::shared_ptr<IBM> bm) = 0;
    virtual std::shared_ptr<IBM>& GetBM() = 0;
    virtual void CreateRenderer(Sqrat::Table table, std::shared_ptr<VL4::IGraphics> graphics) = 0;
    virtual void CreateIME(WindowHandle window) = 0;
    virtual std::shared_ptr<VL4::IME>& GetIME() = 0;
    virtual void SetWindowHandle(WindowHandle window) = 0;
    virtual WindowHandle GetWindowHandle() = 0;
    virtual VL4::IGraphics* GetGraphics() = 0;
    virtual std::shared_ptr<VL4::IInput>& GetInput() = 0;
    virtual std::shared_ptr<VL4::ISound>& GetSound() = 0;
    virtual HSQUIRRELVM& GetVM() = 0;
    // The environment of engine script callbacks.
    virtual Sqrat::Table& GetScriptTable() = 0;
    // Indices are not checked: vertex 0..1, pixel 0..4, work target 0 (256x256), 1 (512x512).
    virtual std::shared_ptr<VL4::D3D9VertexShader>& GetVertexShader(int index) = 0;
    virtual std::shared_ptr<VL4::D3D9PixelShader>& GetPixelShader(int index) = 0;
    virtual std::shared_ptr<VL4::D3D9RenderTarget>& GetWorkRenderTarget(int index) = 0;
    virtual VL4::IGraphicsContext* GetGraphicsContext() = 0;
    // Both take the render mutex, which is not recursive: never call one from inside the other.
    virtual void RenderByName(const std::string& name) = 0;
    virtual void Render() = 0;
    virtual bool IsPushKey(int code) = 0;
    virtual bool IsKeyDown(int code) = 0;
    virtual int GetPressedKey() = 0;
    virtual int GetMovedJoyAxis() = 0;
    virtual int GetPressedJoyButton() = 0;
    virtual void SetGlobalUpdateFunction(Sqrat::Object function) = 0;
    virtual void RegisterScriptAPI(Sqrat::Table table) = 0;
    virtual void RegisterScriptClasses(Sqrat::Table table) = 0;
    // Engine objects hand every script handle they hold to these before dropping it: while the
    // System is bound they release as usual; before binding and after Shutdown they only forget
    // the handle, so objects outliving the VM never touch it.
    virtual void ReleaseScriptObject(Sqrat::Object& object) = 0;
    virtual void ReleaseScriptFunction(Sqrat::Function& function) = 0;
    virtual void ReleaseScriptHandle(HSQOBJECT& handle) = 0;
    virtual UpdateSignal& GetUpdateSignal() = 0;
    virtual void ReservedTask1(AsyncTaskFunction task, Sqrat::Object completion) = 0;
    // Runs task on a worker. When completion is a script closure, it is called once on the game
    // thread, in the first update after the task finished, with the outcome as integer 1 or 0
    // and `this` = the bound script table; never after Shutdown.
    virtual void RunAsync(AsyncTaskFunction task, Sqrat::Object completion) = 0;
    virtual void ReservedTask2(AsyncTaskFunction task, Sqrat::Object completion) = 0;
};

// The System registered in the VM's service list (the VM of any of its threads), or null.
ISystem* FindSystem(HSQUIRRELVM vm);

} // namespace Tarn
