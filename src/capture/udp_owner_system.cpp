// The production sources of the UDP owner lookup, kept apart so that the lookup's
// logic can be linked and tested without the OS layer.
#include "analysis/process.h"
#include "capture/udp_owner.h"
#include "platform/ip_helper.h"
#include "platform/process_facts.h"

namespace skd {

const ProcessSources& system_process_sources() {
    static const ProcessSources sources{
        [](std::span<const std::uint16_t> ports) { return platform::udp_owners_of_ports(ports); },
        [](std::span<const std::uint16_t> ports) { return platform::udp_owners_of_few_ports(ports); },
        [](std::uint32_t pid) { return process_info(pid); },
        [] { return MonoClock::now(); },
        [](std::uint32_t pid) { return platform::process_start_time(pid); },
    };
    return sources;
}

}  // namespace skd
