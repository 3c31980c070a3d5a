#pragma once
// DNS frames seen early. A resolver's socket often lives about 2 ms and its
// owner is found only while it is open, but the main capture ring hands frames
// over in blocks a few milliseconds old (live_open.h). So beside it a small
// capture takes only UDP messages to port 53 (a query names its socket before
// its answer comes), at once, and the local port of each of its
// frames goes to the DNS owner worker as a hint: the owner is read while the
// socket is still open and kept until the same frame comes through the main
// ring, where it is counted and logged as every frame is. Nothing is counted
// or logged from the hint capture.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "privileged/link_types.h"
#include "privileged/live_open.h"
#include "util/result.h"

namespace skd::helper {

// Whether a captured frame may carry a DNS message: UDP, port 53 on either
// side, read as the frame decoder reads it (privileged/ip_packet.h).
bool may_carry_dns(std::span<const std::uint8_t> frame, const LinkType& link);

// The port of a DNS frame's resolver socket: the side that is not port 53 (53
// when both are); nothing for a frame that is not UDP to or from port 53.
std::optional<std::uint16_t> dns_hint_port(std::span<const std::uint8_t> frame, const LinkType& link);

// Hint frames need their headers only.
inline constexpr int kHintSnapshotLength = 128;
// Hints are read whenever they come (immediate mode); this many bytes of
// frames may wait, a few thousand of kHintSnapshotLength.
inline constexpr int kHintBufferBytes = 1024 * 1024;
// How long the in-process hint reader waits for frames before it looks at its stop request.
inline constexpr int kHintReadTimeoutMs = 100;

// The hint capture on `adapter`: UDP to port 53 over IPv4 and IPv6, each frame
// handed over at once. A failure (no rights, the filter refused) leaves the
// main capture as it is: it only goes without hints.
Result<LiveCapture> open_dns_hint_capture(const std::string& adapter, bool promisc);

}  // namespace skd::helper
