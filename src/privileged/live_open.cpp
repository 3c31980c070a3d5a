/*
 * Creates a libpcap handle, applies the settings, activates it and only then asks for its link
 * type, because options must be set before activation and the link type is settled by it. The
 * handle closes itself on each failing return, and a success moves it to the caller together with
 * its row of the link table.
 */
#include "privileged/live_open.h"

#include "privileged/pcap_reader.h"

namespace skd {
namespace {

constexpr const char* kUnreadLinkType = "the device delivers frames of a link type the program does not read";

}  // namespace

Result<LiveCapture> open_live_capture(const std::string& adapter, bool promisc,
                                      const CaptureSettings& settings) {
    // c_str() ends at the first NUL for libpcap, so "eth0\0x" would otherwise open eth0.
    if (adapter.find('\0') != std::string::npos) return Failure{"adapter name contains a NUL byte"};
    char error[PCAP_ERRBUF_SIZE] = {};
    PcapHandle handle(pcap_create(adapter.c_str(), error), &pcap_close);
    if (!handle) return Failure{std::string(kLibpcapErrorPrefix) + error};
    pcap_set_promisc(handle.get(), promisc ? 1 : 0);
    pcap_set_snaplen(handle.get(), settings.snapshot_length);
    pcap_set_timeout(handle.get(), settings.ring_timeout_ms);
    pcap_set_immediate_mode(handle.get(), settings.immediate ? 1 : 0);
    pcap_set_buffer_size(handle.get(), settings.buffer_bytes);
    if (pcap_activate(handle.get()) != 0)
        return Failure{std::string(kLibpcapErrorPrefix) + pcap_geterr(handle.get())};
    const LinkType* link = find_link_type(pcap_datalink(handle.get()));
    if (!link) return Failure{std::string(kLibpcapErrorPrefix) + kUnreadLinkType};
    if (!privileged::prepare_frame_reads(handle.get(), error))
        return Failure{std::string(kLibpcapErrorPrefix) + error};
    return LiveCapture{std::move(handle), link};
}

}  // namespace skd
