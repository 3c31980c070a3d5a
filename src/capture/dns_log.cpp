/*
 * Turns a DNS payload into a log entry and caches its answer addresses under the asked name.
 * log_dns_message picks the local port, parses under the host-name lock, then appends the entry
 * itself or posts it to the owner worker. The host-name lock is released before the log's lock is
 * taken or the worker is called.
 */
#include "capture/dns_log.h"

#include <utility>

#include "capture/dns_message.h"
#include "state/address_text.h"

namespace skd {

std::atomic<std::uint64_t> dns_entry_counter{0};

namespace {

// Covers every question type parse_dns_message accepts, so a parsed entry always has a type name;
// a type newly accepted there needs a name here.
constexpr std::pair<std::uint16_t, std::string_view> kTypeNames[] = {
    {1, "A"},    {2, "NS"},    {4, "MF"},   {5, "CNAME"},  {6, "SOA"},     {7, "MB"},      {8, "MG"},
    {9, "MR"},   {10, "NULL"}, {11, "WKS"}, {12, "PTR"},   {13, "HINFO"},  {14, "MINFO"},  {15, "MX"},
    {16, "TXT"}, {28, "AAAA"}, {33, "SRV"}, {252, "AXFR"}, {253, "MAILB"}, {254, "MAILA"}, {255, "All"},
};

std::optional<std::string> answer_address(const DnsAnswer& answer) {
    // The size is tested first because first<4>() on a shorter span is undefined.
    if (answer.type == kDnsTypeA && answer.data.size() == 4) return ipv4_text(answer.data.first<4>());
    if (answer.type == kDnsTypeAaaa && answer.data.size() == 16) return ipv6_text(answer.data.first<16>());
    return std::nullopt;
}

}  // namespace

std::string_view dns_type_name(std::uint16_t type) {
    for (const auto& [code, name] : kTypeNames)
        if (code == type) return name;
    return {};
}

std::optional<DnsEntry> parse_dns_response(std::span<const std::uint8_t> payload,
                                           LruCache<std::string, std::string>& host_names,
                                           const std::optional<PortOwner>& owner) {
    auto message = parse_dns_message(payload);
    if (!message || message->question_count == 0 || message->first_name.empty()) return std::nullopt;

    DnsEntry entry;
    entry.domain = message->first_name;
    entry.type = std::string(dns_type_name(message->first_type));
    for (const auto& answer : message->answers) {
        auto address = answer_address(answer);
        if (!address) continue;
        host_names.put(*address, entry.domain);
        entry.responseIps.push_back(std::move(*address));
    }
    if (!entry.responseIps.empty()) entry.ip = entry.responseIps.front();
    // The TTL comes from the first answer of whatever type, the IP from the first address. A CNAME
    // with TTL 300 followed by an A record with TTL 60 gives that A address with TTL 300.
    if (!message->answers.empty()) entry.ttl = message->answers.front().ttl;
    set_dns_owner(entry, owner);

    // Rejected messages return earlier and use up no number.
    std::uint64_t n = dns_entry_counter.fetch_add(1);
    auto now = WallClock::now();
    entry.id = "dns-" + std::to_string(unix_millis(now)) + "-" + std::to_string(n) + "-" + entry.domain;
    entry.timestamp = time_of_day_text(now);
    entry.suspicious = false;
    return entry;
}

void set_dns_owner(DnsEntry& entry, const std::optional<PortOwner>& owner) {
    entry.process = owner ? owner->name : kEmDash;
    entry.pid = owner ? owner->pid : 0;
}

void append_dns_entry(AppState& state, DnsEntry entry) {
    // One lock spans trimming and appending, so no other holder of it sees the log between the two
    // steps.
    auto log = state.dns_log.lock();
    while (log->size() >= kDnsLogCapacity) log->pop_front();
    log->push_back(std::move(entry));
}

void log_dns_message(AppState& state, std::span<const std::uint8_t> payload, std::uint16_t source_port,
                     std::uint16_t destination_port, bool source_local, bool destination_local,
                     DnsOwnerWorker& owners) {
    // A message with a local side waits for the worker, which confirms its port's
    // owner by a reading: the shared map may still name a process whose socket
    // on that port has closed and been replaced by another process's. A message
    // with no local side has no owner.
    std::optional<std::uint16_t> port;
    // The destination wins when both sides are local. A reply from port 53 to local port 51000
    // gives 51000, and so does the query sent from it.
    if (destination_local)
        port = destination_port;
    else if (source_local)
        port = source_port;

    std::optional<DnsEntry> entry;
    {
        auto host_names = state.host_names.lock();
        entry = parse_dns_response(payload, *host_names, std::nullopt);
    }
    if (!entry) {
        // The owner is looked up all the same, so that its process is cached.
        if (port) owners.look_up(*port);
    } else if (!port && owners.idle()) {
        // Without a port there is no owner to find, but the entry goes straight to the log only
        // when the worker is idle; otherwise it would overtake earlier entries still waiting
        // there.
        append_dns_entry(state, std::move(*entry));
    } else {
        owners.post(PendingDns{port, std::nullopt, std::move(*entry)});
    }
}

}  // namespace skd
