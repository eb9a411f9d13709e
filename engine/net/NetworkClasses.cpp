#include "engine/net/NetworkClasses.h"

namespace Tarn {

// The network classes come with the network subsystem; until then there is no network play.
void RegisterNetworkServer(Sqrat::TableBase&) {}
void RegisterNetworkClient(Sqrat::TableBase&) {}
void RegisterNetworkTableSrc(Sqrat::TableBase&) {}
void RegisterNetworkTableDst(Sqrat::TableBase&) {}

} // namespace Tarn
