// Any byte string as a UDP payload on port 53: the parser must stay inside it,
// terminate on any pointer layout, and an entry must agree with the cache.
#include <cstdlib>

#include "capture/dns_log.h"
#include "capture/dns_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> payload(data, size);
    skd::LruCache<std::string, std::string> names(64);
    auto entry = skd::parse_dns_response(payload, names, skd::PortOwner{"resolver", 4242});
    auto message = skd::parse_dns_message(payload);
    if (entry.has_value() && !message.has_value()) std::abort();
    if (!entry) {
        if (!names.empty()) std::abort();
        return 0;
    }
    if (entry->domain.empty() || entry->domain.size() > 255) std::abort();
    for (unsigned char c : entry->domain)
        if (c >= 0x80) std::abort();
    if (entry->ip != (entry->responseIps.empty() ? "" : entry->responseIps.front())) std::abort();
    if (entry->ttl.has_value() == message->answers.empty()) std::abort();
    if (entry->ttl && *entry->ttl >= 0x80000000u) std::abort();
    if (entry->responseIps.size() > names.capacity()) return 0;
    for (const auto& ip : entry->responseIps) {
        const std::string* name = names.peek(ip);
        if (!name || *name != entry->domain) std::abort();
    }
    return 0;
}
