#pragma once
// Opening a live capture with the settings every capture uses. Shared by the
// in-process capture and the capture helper, which must behave the same.
#include <pcap/pcap.h>

#include <memory>
#include <string>

#include "capture/adapters.h"

namespace skd {

inline constexpr int kSnapshotLength = 65535;
inline constexpr int kReadTimeoutMs = 500;

using PcapHandle = std::unique_ptr<pcap_t, decltype(&pcap_close)>;

// An active handle ready for platform::next_frame, or "libpcap error: " and
// libpcap's text. Warnings from pcap_activate (promiscuous mode not supported,
// ...) count as failures.
Result<PcapHandle> open_live_capture(const std::string& adapter, bool promisc);

}  // namespace skd
