/*
 * Picks the lowest CPU in the caller's affinity mask, or 0 when the mask cannot be read.
 */
#include "tests/support/Cpus.h"

#include <sched.h>

namespace TestSupport {

int FirstAllowedCpu() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
    int cpu = 0;
    while (cpu < CPU_SETSIZE - 1 && !CPU_ISSET(cpu, &allowed))
        ++cpu;
    return cpu;
}

} // namespace TestSupport
