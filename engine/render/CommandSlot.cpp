/*
 * Keeps an ordered list of draw callbacks in a signal and runs them when the slot is executed.
 * Hiding the slot only stops Execute; the callbacks stay connected and draw again once it is
 * shown.
 */
#include "engine/render/CommandSlot.h"

#include "sqrat/sqrat.h"

#include <boost/signals2/signal.hpp>

namespace Tarn::Renderer {

struct CommandSlot::Signal {
    // The int is the group key and std::less sorts it ascending, so group -1 runs before group 0.
    boost::signals2::signal<void(), boost::signals2::optional_last_value<void>, int, std::less<int>>
        sig;
};

CommandSlot::CommandSlot() : drawers_(std::make_unique<Signal>()) {}

CommandSlot::~CommandSlot() = default;

// The returned connection does not disconnect by itself when dropped; a caller that may die before
// the slot must hold it in a scoped one.
boost::signals2::connection CommandSlot::Connect(int group, std::function<void()> drawer) {
    return drawers_->sig.connect(group, std::move(drawer), boost::signals2::at_back);
}

void CommandSlot::Execute() {
    if (!show_) return;
    // A drawer may drop the last script reference to this slot while it runs.
    auto self = weak_from_this().lock();
    drawers_->sig();
}

void CommandSlot::Clear() {
    // Connections still held by callers, such as a camera's, remain valid objects but no longer
    // lead to a callback.
    drawers_->sig.disconnect_all_slots();
}

std::size_t CommandSlot::DrawerCount() const {
    return drawers_->sig.num_slots();
}

void CommandSlot::Bind(HSQUIRRELVM vm) {
    Sqrat::Class<CommandSlot, Sqrat::NoConstructor<CommandSlot>> cls(vm, "CommandSlot");
    cls.Doc("a named place in the frame's drawing: what is connected to it draws, in order, when "
            "the render function runs it");
    cls.Func("Execute", &CommandSlot::Execute,
             "draws everything connected to it, lowest order first")
        .Func("Clear", &CommandSlot::Clear, "disconnects everything")
        .Func("Show", &CommandSlot::Show, "(shown) false: Execute draws nothing");
}

} // namespace Tarn::Renderer
