/*
 * Turns a captured frame into additions to the shared state in two steps: the first reads headers
 * and works out the counts without changing anything, the second adds them. One path does both
 * steps within a single call. The batching path keeps byte totals and flow entries to itself, and
 * adds them when the batch is full, when a DNS frame comes, or on a flush, which must end each
 * read. Flow counters change only under the flow map's lock, the totals by relaxed atomic adds.
 */
#include "capture/frame_decoder.h"

#include <algorithm>
#include <array>
#include <utility>

#include "capture/dns_log.h"
#include "privileged/ip_packet.h"
#include "state/flow_key.h"

namespace skd {
namespace {

constexpr std::size_t kUdpHeaderLength = 8;

// The ports and the payload's length from the TCP or UDP header at `t`; a TCP
// header cut before its data offset counts as the smallest, 20 bytes.
void set_transport(DecodedFrame& out, std::span<const std::uint8_t> ip, std::uint8_t protocol,
                   std::size_t t) {
    out.has_transport = true;
    out.protocol = protocol;
    out.transport_bytes = ip.subspan(t);
    out.source_port = read_be16(ip, t);
    out.destination_port = read_be16(ip, t + 2);
    std::size_t k = out.transport_bytes.size();
    // The k < 13 test keeps the read of byte t + 12 inside the captured bytes. That byte's upper
    // half counts 4-byte words: 0x50 gives 5, so 20 bytes.
    std::size_t header = protocol == kProtoUdp ? kUdpHeaderLength
                         : k < 13              ? 20
                                               : static_cast<std::size_t>(ip[t + 12] >> 4) * 4;
    std::size_t used = t + header;
    // Uses the declared length, so a frame captured only in part still counts its full payload:
    // 1500 declared, t = 20 and a 32-byte TCP header give 1448. The comparison stops the unsigned
    // subtraction from wrapping when the headers exceed the declared length.
    out.payload_length = out.ip_length > used ? static_cast<std::uint32_t>(out.ip_length - used) : 0;
}

// An IPv4 address fills only the first 4 bytes; the other 12 keep the value the key was built
// with.
void copy_address(std::span<const std::uint8_t> bytes, std::array<std::uint8_t, 16>& out) {
    std::copy(bytes.begin(), bytes.end(), out.begin());
}

// The size test asks for at least one captured byte past the UDP header, so add_counts can cut
// that header off.
bool is_dns(const DecodedFrame& frame) {
    return frame.has_transport && frame.protocol == kProtoUdp &&
           (frame.source_port == kDnsPort || frame.destination_port == kDnsPort) &&
           frame.transport_bytes.size() > kUdpHeaderLength;
}

// The flow's key, local side first, so that both directions of a flow land on one key.
PackedFlowKey flow_key(const DecodedFrame& frame, bool inbound) {
    PackedFlowKey key;
    key.ipv6 = frame.ipv6;
    key.protocol = frame.protocol;
    copy_address(inbound ? frame.destination : frame.source, key.local_address);
    copy_address(inbound ? frame.source : frame.destination, key.remote_address);
    // A query from local port 40000 to port 53 and its reply both give local port 40000 and remote
    // port 53.
    key.local_port = inbound ? frame.destination_port : frame.source_port;
    key.remote_port = inbound ? frame.source_port : frame.destination_port;
    return key;
}

}  // namespace

std::optional<FrameCounts> work_out_counts(std::span<const std::uint8_t> frame,
                                           const LocalAddresses& local_addresses, const LinkType& link) {
    auto decoded = decode_frame(frame, link);
    if (!decoded) return std::nullopt;
    FrameCounts counts;
    counts.destination_local = local_addresses.contains(decoded->destination);
    counts.source_local = local_addresses.contains(decoded->source);
    counts.ip_length = decoded->ip_length;
    // Traffic between two local addresses, or between two foreign ones, goes to bytes_in.
    counts.outbound_total = counts.source_local && !counts.destination_local;
    if (!decoded->has_transport) return counts;
    // Set before the locality test, so a DNS message with no local side still reaches the log,
    // though it gets no flow.
    if (is_dns(*decoded)) counts.dns = decoded;
    if (!counts.destination_local && !counts.source_local) return counts;
    counts.inbound_flow = counts.destination_local;
    counts.flow = flow_key(*decoded, counts.inbound_flow);
    counts.hash = PackedFlowKeyHash{}(*counts.flow);
    counts.payload_length = decoded->payload_length;
    return counts;
}

void add_counts(const FrameCounts& counts, AppState& state, DnsOwnerWorker& dns_owners) {
    (counts.outbound_total ? state.bytes_out : state.bytes_in)
        .fetch_add(counts.ip_length, std::memory_order_relaxed);
    if (counts.dns) {
        const DecodedFrame& dns = *counts.dns;
        log_dns_message(state, dns.transport_bytes.subspan(kUdpHeaderLength), dns.source_port,
                        dns.destination_port, counts.source_local, counts.destination_local, dns_owners);
    }
    if (!counts.flow) return;
    auto flows = state.flow_bytes.lock();
    FlowCounters& counters = flows->counters(*counts.flow, counts.hash);
    (counts.inbound_flow ? counters.in : counters.out) += counts.payload_length;
}

void FrameCounter::add(std::span<const std::uint8_t> frame, const LocalAddresses& local_addresses) {
    auto counts = work_out_counts(frame, local_addresses, m_link);
    if (!counts) return;
    // A DNS message is read from the frame itself, which may be gone by the next call.
    if (counts->dns) {
        // The frames before this one are counted first, which keeps the order.
        count_flows();
        m_dns_owners.hold_posts();  // handed over together at the end of the read
        add_counts(*counts, m_state, m_dns_owners);
        return;
    }
    (counts->outbound_total ? m_bytes_out : m_bytes_in) += counts->ip_length;
    if (!counts->flow) return;
    m_flows[m_waiting++] =
        FlowCount{*counts->flow, counts->inbound_flow, counts->payload_length, counts->hash};
    // Emptying at kBatch keeps the next write inside m_flows: the 32nd frame takes index 31, then
    // m_waiting returns to 0.
    if (m_waiting == kBatch) count_flows();
}

void FrameCounter::flush() {
    count_flows();
    m_dns_owners.send_held();
}

void FrameCounter::count_flows() {
    if (m_bytes_in) m_state.bytes_in.fetch_add(std::exchange(m_bytes_in, 0), std::memory_order_relaxed);
    if (m_bytes_out) m_state.bytes_out.fetch_add(std::exchange(m_bytes_out, 0), std::memory_order_relaxed);
    // Tested after the totals, because frames without a flow add bytes but leave no entry here.
    if (!m_waiting) return;
    const std::span<const FlowCount> batch(m_flows.data(), std::exchange(m_waiting, 0));
    auto flows = m_state.flow_bytes.lock();
    for (const FlowCount& flow : batch) flows->prefetch(flow.hash);
    for (const FlowCount& flow : batch) {
        FlowCounters& counters = flows->counters(flow.key, flow.hash);
        (flow.inbound ? counters.in : counters.out) += flow.payload_length;
    }
}

std::optional<DecodedFrame> decode_frame(std::span<const std::uint8_t> frame, const LinkType& link) {
    const auto packet = read_ip_packet(frame, link);
    if (!packet) return std::nullopt;
    DecodedFrame out;
    out.ipv6 = packet->ipv6;
    out.source = packet->source;
    out.destination = packet->destination;
    out.ip_length = packet->ip_length;
    // A protocol of 0 leaves has_transport false, so the frame counts only towards the totals.
    if (packet->protocol) set_transport(out, packet->bytes, packet->protocol, packet->transport_offset);
    return out;
}

void handle_packet(std::span<const std::uint8_t> frame, AppState& state,
                   const LocalAddresses& local_addresses, DnsOwnerWorker& dns_owners, const LinkType& link) {
    if (auto counts = work_out_counts(frame, local_addresses, link)) add_counts(*counts, state, dns_owners);
}

}  // namespace skd
