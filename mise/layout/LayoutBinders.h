#pragma once
// Enters the layouts that draw (sprite, and the others as they come) in the binder registry, so
// that documents naming them can be read. Once at start-up, with the model's binders.
namespace Mise {

void RegisterLayoutBinders();

} // namespace Mise
