/*
 * Fills the caller's buffer from the kernel's random generator, looping because getrandom may
 * return fewer bytes than asked; an empty buffer succeeds at once.
 */
#include "platform/os_random.h"

#include <sys/random.h>

#include <cerrno>

namespace skd::platform {

bool fill_os_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace skd::platform
