#pragma once
// Enters the document model's stored classes in the binder registry, so that records naming
// them by class id can be read. Once at start-up, before documents are read; again changes
// nothing.
namespace Mise {

void RegisterModelBinders();

} // namespace Mise
