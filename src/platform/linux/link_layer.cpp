// The device's hardware type as the calling thread's network namespace knows it
// (SIOCGIFHWADDR; /sys/class/net shows the namespace sysfs was mounted in).
#include "platform/link_layer.h"

#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace skd::platform {

bool delivers_ethernet_frames(const std::string& device) {
    if (device.empty() || device.size() >= IFNAMSIZ || device.find('\0') != std::string::npos) return false;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::memcpy(request.ifr_name, device.data(), device.size());
    const bool known = ioctl(fd, SIOCGIFHWADDR, &request) == 0;
    close(fd);
    if (!known) return false;
    const auto type = request.ifr_hwaddr.sa_family;
    return type == ARPHRD_ETHER || type == ARPHRD_LOOPBACK;
}

}  // namespace skd::platform
