// Any byte string as a captured frame: handle_packet must neither read outside
// it nor break the counters' rules, and the capture helper's DNS hints, which
// read the same IP headers, must see the same UDP ports as the decoder.
#include <cstdlib>

#include "capture/frame_decoder.h"
#include "fuzz_sources.h"
#include "privileged/dns_hint.h"

namespace {

// What the decoder says the hint readers should answer.
void check_hints(std::span<const std::uint8_t> frame, const std::optional<skd::DecodedFrame>& decoded) {
    const bool udp = decoded && decoded->has_transport && decoded->protocol == 17;
    const std::uint16_t source = udp ? decoded->source_port : 0;
    const std::uint16_t destination = udp ? decoded->destination_port : 0;
    const bool dns = udp && (source == skd::kDnsPort || destination == skd::kDnsPort);
    if (skd::helper::may_carry_dns(frame, skd::ethernet_link()) != dns) std::abort();
    const auto port = skd::helper::dns_hint_port(frame, skd::ethernet_link());
    if (port.has_value() != dns) std::abort();
    if (dns && *port != (source == skd::kDnsPort ? destination : source)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const skd::LocalAddresses local({"192.168.1.10", "fe80::1", "2001:db8::10"});
    if (size > 65535) return -1;
    skd::AppState state;
    std::span<const std::uint8_t> frame(data, size);
    auto decoded = skd::decode_frame(frame);
    check_hints(frame, decoded);
    skd::DnsOwnerWorker dns_owners(state, skd::fuzz::fuzz_sources());
    skd::handle_packet(frame, state, local, dns_owners);
    dns_owners.run_batch();  // the owner look-up, here on this thread

    std::uint64_t total = state.bytes_in.load() + state.bytes_out.load();
    if (!decoded) {
        if (total != 0 || !state.flow_bytes.lock()->empty()) std::abort();
        return 0;
    }
    if (total != decoded->ip_length) std::abort();
    {
        auto flows = state.flow_bytes.lock();
        if (flows->size() > 1 || (!decoded->has_transport && !flows->empty())) std::abort();
        flows->for_each([&](const skd::PackedFlowKey&, const skd::FlowCounters& counters) {
            if (counters.in + counters.out != decoded->payload_length) std::abort();
        });
    }
    if (state.dns_log.lock()->size() > 1) std::abort();
    return 0;
}
