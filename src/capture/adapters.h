#pragma once
// libpcap's device list, as offered to the user and as the capture thread reads
// the adapter's own addresses from it.
#include <optional>
#include <string>
#include <vector>

#include "privileged/live_open.h"
#include "util/result.h"

namespace skd {

struct PcapDevice {
    std::string name;
    std::optional<std::string> description;
    std::vector<std::string> addresses;  // IPv4 and IPv6 address texts, in the device's order
};

// The whole list, or "libpcap error: " and libpcap's text.
Result<std::vector<PcapDevice>> list_pcap_devices();

}  // namespace skd
