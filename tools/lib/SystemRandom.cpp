/*
 * Loops over getrandom, which may return fewer bytes than asked, so pointer and remaining count
 * advance by what each call delivered.
 */
#include "tools/lib/SystemRandom.h"

#include <cerrno>
#include <cstdint>
#include <sys/random.h>

namespace Tools {

bool SystemRandom(void* out, std::size_t n) {
    auto* p = static_cast<std::uint8_t*>(out);
    while (n > 0) {
        ssize_t r = getrandom(p, n, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

} // namespace Tools
