#pragma once
// The link layers the program reads, one row per libpcap link type (DLT_*).
// The adapter list, the capture open (in-process and in the helper) and the
// frame decoder all ask this table, so a new link type is one new row.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace skd {

// Where the network-layer packet starts in a frame and what it is (an EtherType).
struct LinkHeader {
    std::size_t length = 0;
    std::uint16_t ether_type = 0;
};

struct LinkType {
    int dlt;                // libpcap's link type number
    const char* name;       // for messages
    std::size_t min_frame;  // the link header with the smallest IPv4 header after it
    // Nothing when the frame is too short for its own header.
    std::optional<LinkHeader> (*read_header)(std::span<const std::uint8_t> frame);
};

// The row for `dlt`; nullptr for a link type the program does not read.
const LinkType* find_link_type(int dlt);
const LinkType& ethernet_link();

// The link type a capture on `device` would deliver, from the device's hardware
// type as the calling thread's network namespace knows it; nothing for names
// the system does not know or hardware types with no libpcap equivalent here.
std::optional<int> device_link_type(const std::string& device);

// Whether the program reads captures on `device`: an interface of a link type
// above, whose name libpcap does not give to a capture source of its own.
bool is_readable_device(const std::string& device);

}  // namespace skd
