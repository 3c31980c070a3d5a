#include "capture/adapters.h"

#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sys/socket.h>

#include <memory>

#include "capture/adapter_description.h"
#include "capture/capture.h"
#include "privileged/link_types.h"
#include "state/address_text.h"
#include "util/log.h"

namespace skd {
namespace {

std::optional<std::string> address_text(const sockaddr* address) {
    if (!address) return std::nullopt;
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        return ipv4_text(
            std::span<const std::uint8_t, 4>(reinterpret_cast<const std::uint8_t*>(&in->sin_addr), 4));
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        return ipv6_text(std::span<const std::uint8_t, 16>(in6->sin6_addr.s6_addr, 16));
    }
    return std::nullopt;
}

}  // namespace

Result<std::vector<PcapDevice>> list_pcap_devices() {
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* raw = nullptr;
    if (pcap_findalldevs(&raw, error) != 0) return Failure{std::string(kLibpcapErrorPrefix) + error};
    std::unique_ptr<pcap_if_t, decltype(&pcap_freealldevs)> devices(raw, &pcap_freealldevs);

    std::vector<PcapDevice> out;
    for (const pcap_if_t* device = devices.get(); device; device = device->next) {
        PcapDevice entry{device->name ? device->name : "", std::nullopt, {}};
        if (device->description) entry.description = device->description;
        for (const pcap_addr_t* a = device->addresses; a; a = a->next)
            if (auto text = address_text(a->addr)) entry.addresses.push_back(std::move(*text));
        out.push_back(std::move(entry));
    }
    return out;
}

std::vector<CaptureAdapter> get_adapters() {
    auto devices = list_pcap_devices();
    if (!devices) {
        log::error(log::target::kNpcap, "Failed to list adapters: " + devices.error());
        return {};
    }
    std::vector<CaptureAdapter> adapters;
    // A capture on a device whose link type the frame decoder does not read (a
    // tunnel, the all-devices pseudo-device) would count nothing, so it is not offered.
    // libpcap describes few devices on Linux; the rest are described from their
    // kind and address, so that no two entries read alike.
    for (auto& device : devices.value()) {
        if (!is_readable_device(device.name)) continue;
        std::string description = device.description.value_or("");
        if (description.empty())
            description =
                describe_adapter(device.name, platform::adapter_kind(device.name), device.addresses);
        adapters.push_back({std::move(device.name), std::move(description)});
    }
    return adapters;
}

}  // namespace skd
