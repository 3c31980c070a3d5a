#pragma once
// What kind of frames a network device delivers to a capture.
#include <string>

namespace skd::platform {

// Whether a capture on `device` yields Ethernet frames (Ethernet and Wi-Fi
// adapters, and the loopback device, which libpcap presents as Ethernet).
// False for devices whose frames carry another header or none (tunnels, the
// all-devices pseudo-device) and for names the system does not know.
bool delivers_ethernet_frames(const std::string& device);

}  // namespace skd::platform
