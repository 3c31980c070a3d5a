#pragma once
// Whether a captured frame may carry a DNS message (UDP, port 53 on either
// side). The capture helper hands such frames to the program at once, because
// the program names a DNS message's process only while its socket is open;
// other frames may wait a few milliseconds and go over with many more.
#include <cstdint>
#include <span>

#include "privileged/link_types.h"

namespace skd::helper {

// True for a frame it cannot rule out: an IPv6 packet behind extension headers
// counts as one that may.
bool may_carry_dns(std::span<const std::uint8_t> frame, const LinkType& link);

}  // namespace skd::helper
