#pragma once
// Decodes one captured frame into counts: the two byte totals, the
// payload counters of its flow (local side first) and, for DNS, the DNS log.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "capture/dns_owner_worker.h"
#include "capture/local_addresses.h"
#include "privileged/link_types.h"
#include "state/app_state.h"
#include "state/flow_key.h"

namespace skd {

inline constexpr std::uint16_t kDnsPort = 53;

// What the headers of one IP packet say. Address bytes point into the frame.
struct DecodedFrame {
    bool ipv6 = false;
    std::span<const std::uint8_t> source;       // 4 or 16 bytes
    std::span<const std::uint8_t> destination;  // 4 or 16 bytes
    std::uint32_t ip_length = 0;                // as declared by the header
    // Transport part: only for TCP and UDP packets the rules accept.
    bool has_transport = false;
    std::uint8_t protocol = 0;  // 6 or 17
    std::uint16_t source_port = 0;
    std::uint16_t destination_port = 0;
    std::uint32_t payload_length = 0;               // from the declared lengths
    std::span<const std::uint8_t> transport_bytes;  // captured, from the transport header on
};

// Nothing for frames that are not IPv4/IPv6 or fail a length test.
std::optional<DecodedFrame> decode_frame(std::span<const std::uint8_t> frame,
                                         const LinkType& link = ethernet_link());

// What one frame adds to the counts, worked out before anything is added.
struct FrameCounts {
    std::uint32_t ip_length = 0;
    bool outbound_total = false;  // to bytes_out, else bytes_in
    bool source_local = false;
    bool destination_local = false;
    std::optional<DecodedFrame> dns;  // a DNS message's frame: its bytes are read when it is counted
    std::optional<PackedFlowKey> flow;
    std::size_t hash = 0;  // the flow key's
    bool inbound_flow = false;
    std::uint32_t payload_length = 0;
};

// Nothing for a frame that counts nothing.
std::optional<FrameCounts> work_out_counts(std::span<const std::uint8_t> frame,
                                           const LocalAddresses& local_addresses, const LinkType& link);
// Adds them: the total, the DNS step, the flow's counters under the flow map's lock.
void add_counts(const FrameCounts& counts, AppState& state, DnsOwnerWorker& dns_owners);

// Counts frames handed over many at a time (the capture helper's ring) a batch
// at a time: each frame is decoded as it comes, and its flow counted later,
// with the batch's others under one hold of the flow map's lock, once every
// slot they need has been asked of memory at once. A flow's look-up is the
// dearest step of a frame (a cache miss in a large table): fetched together,
// the misses overlap. The batch's byte totals are added once, too. A DNS frame
// is counted at once, after the batch before it, so everything is counted in
// order; its entry reaches the DNS owner worker with the read's others
// (DnsOwnerWorker::hold_posts). flush() counts the batch and hands over those
// entries: the end of every read calls it.
class FrameCounter {
public:
    // Frames whose flows wait for one hold of the lock.
    static constexpr std::size_t kBatch = 32;

    FrameCounter(AppState& state, DnsOwnerWorker& dns_owners, const LinkType& link)
        : m_state(state), m_dns_owners(dns_owners), m_link(link) {}
    void add(std::span<const std::uint8_t> frame, const LocalAddresses& local_addresses);
    void flush();

private:
    void count_flows();

    struct FlowCount {  // holds no bytes of its frame
        PackedFlowKey key;
        bool inbound = false;
        std::uint32_t payload_length = 0;
        std::size_t hash = 0;
    };

    AppState& m_state;
    DnsOwnerWorker& m_dns_owners;
    const LinkType& m_link;
    std::array<FlowCount, kBatch> m_flows;
    std::size_t m_waiting = 0;  // of m_flows
    std::uint64_t m_bytes_in = 0;
    std::uint64_t m_bytes_out = 0;
};

// Called for every captured frame on the capture thread. `local_addresses` is
// packed from the thread's own copy of the adapter's address texts, so the
// direction test takes no lock; the only lock of a non-DNS TCP/UDP frame is that
// of the flow map. DNS messages whose owner needs an OS read go to `dns_owners`.
void handle_packet(std::span<const std::uint8_t> frame, AppState& state,
                   const LocalAddresses& local_addresses, DnsOwnerWorker& dns_owners,
                   const LinkType& link = ethernet_link());

}  // namespace skd
