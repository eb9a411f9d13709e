// The script classes of network play: NetworkServer and NetworkClient, and the replicated tables
// NetworkTableSrc and NetworkTableDst, each made by scripts with no arguments through the pooled
// shared allocator.
#pragma once

#include "sqrat/Table.h"

namespace Tarn {

void RegisterNetworkClasses(Sqrat::TableBase& table);

} // namespace Tarn
