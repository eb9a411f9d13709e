// Script classes of network play, each registered on its own: `NetworkServer`, `NetworkClient`,
// `NetworkTableSrc`, `NetworkTableDst`.
#pragma once

#include "sqrat/Table.h"

namespace Tarn {

void RegisterNetworkServer(Sqrat::TableBase& table);
void RegisterNetworkClient(Sqrat::TableBase& table);
void RegisterNetworkTableSrc(Sqrat::TableBase& table);
void RegisterNetworkTableDst(Sqrat::TableBase& table);

} // namespace Tarn
