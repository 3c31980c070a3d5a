// The production sources of the UDP owner lookup, kept apart so that the lookup's
// logic can be linked and tested without the OS layer.
#include "analysis/process.h"
#include "capture/os_tables.h"
#include "capture/udp_owner.h"

namespace skd {

const ProcessSources& system_process_sources() {
    static const ProcessSources sources{
        [] { return udp_port_owners(); },
        [](std::uint32_t pid) { return process_info(pid); },
        [] { return MonoClock::now(); },
    };
    return sources;
}

}  // namespace skd
