#pragma once
// A named place in the frame's draw order. Drawable objects connect draw callbacks with an
// integer group; executing the slot runs them in ascending group order, ties in connection
// order. The renderer's slot map owns the slots; every script instance of a slot keeps it alive
// too, so a script variable that outlives a replaced slot or the renderer never reaches freed
// memory.
#include "engine/render/ScriptShared.h"

#include <boost/signals2/connection.hpp>

#include <functional>
#include <memory>

namespace Tarn::Renderer {

class CommandSlot : public ScriptShared<CommandSlot> {
public:
    CommandSlot();
    ~CommandSlot();
    CommandSlot(const CommandSlot&) = delete;
    CommandSlot& operator=(const CommandSlot&) = delete;

    // Connects at the back of `group`.
    boost::signals2::connection Connect(int group, std::function<void()> drawer);
    void Execute();
    void Clear();
    void Show(bool flag) { show_ = flag; }
    bool IsShown() const { return show_; }
    std::size_t DrawerCount() const;

    // The script class, in the VM given (methods Execute, Clear, Show; no constructor).
    static void Bind(HSQUIRRELVM vm);

private:
    struct Signal;
    std::unique_ptr<Signal> drawers_;
    bool show_ = true;
};

} // namespace Tarn::Renderer
