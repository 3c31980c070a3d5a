#pragma once
// A description for an adapter the capture library leaves undescribed: its kind,
// its name and the address a user knows it by, e.g. "Ethernet eth0 — 192.168.1.5"
// or "Loopback lo". The name keeps two adapters of one kind apart; the stored
// choice is the name, so a changed address never loses it.
#include <string>
#include <vector>

#include "platform/adapter_kind.h"

namespace skd {

// `addresses`: the adapter's IPv4 and IPv6 address texts, in the device's order.
std::string describe_adapter(const std::string& name, platform::AdapterKind kind,
                             const std::vector<std::string>& addresses);

}  // namespace skd
