#pragma once
// Enters the game's layouts in the document library's binder registry, so that a document's
// reserved layout on a layer named after one of them becomes that layout. Once at start-up,
// before documents are read; again changes nothing.
namespace Heron {

void RegisterGameLayouts();

} // namespace Heron
