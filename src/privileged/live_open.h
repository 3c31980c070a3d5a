#pragma once
// Opening a live capture with the settings every capture uses. Shared by the
// in-process capture and the capture helper, which must behave the same.
#include <pcap/pcap.h>

#include <memory>
#include <string>

#include "privileged/link_types.h"
#include "util/result.h"

namespace skd {

inline constexpr const char* kLibpcapErrorPrefix = "libpcap error: ";

inline constexpr int kSnapshotLength = 65535;
inline constexpr int kReadTimeoutMs = 500;
// The kernel's capture ring. Immediate mode hands frames over one slot at a
// time, and libpcap's default ring (2 MiB, in slots sized for the largest
// frame) holds a few dozen of them: a burst overflows it in well under a
// millisecond. This much rides out bursts of several hundred thousand frames a second.
inline constexpr int kCaptureBufferBytes = 64 * 1024 * 1024;

using PcapHandle = std::unique_ptr<pcap_t, decltype(&pcap_close)>;

// An opened capture and the link layer its frames carry, read once at the open.
struct LiveCapture {
    PcapHandle handle;
    const LinkType* link;
};

// An active handle ready for privileged::next_frame, or "libpcap error: " and
// libpcap's text. Warnings from pcap_activate (promiscuous mode not supported,
// ...) count as failures, and so does a device whose link type the frame
// decoder does not read (it would count nothing).
Result<LiveCapture> open_live_capture(const std::string& adapter, bool promisc);

}  // namespace skd
