#pragma once
// Flow counters written and read by their FlowKey text, as tests name flows;
// the live table holds them under the packed key the capture thread makes.
// Header-only.
#include <arpa/inet.h>

#include <charconv>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "state/app_state.h"
#include "state/flow_key.h"

namespace skd::test {

// The packed key whose text is `text`; throws for a text that is no such key.
inline PackedFlowKey packed_flow_key(std::string_view text) {
    auto parts = split_flow_key(text);
    if (!parts || (parts->proto != "TCP" && parts->proto != "UDP"))
        throw std::invalid_argument("not a flow key: " + std::string(text));
    PackedFlowKey key;
    key.protocol = parts->proto == "TCP" ? 6 : 17;
    const std::string local(parts->local_ip);
    const std::string remote(parts->remote_ip);
    const bool v4 = inet_pton(AF_INET, local.c_str(), key.local_address.data()) == 1 &&
                    inet_pton(AF_INET, remote.c_str(), key.remote_address.data()) == 1;
    key.ipv6 = !v4;
    if (!v4 && (inet_pton(AF_INET6, local.c_str(), key.local_address.data()) != 1 ||
                inet_pton(AF_INET6, remote.c_str(), key.remote_address.data()) != 1))
        throw std::invalid_argument("not a flow key: " + std::string(text));
    auto port = [&](std::string_view digits, std::uint16_t& out) {
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
        if (ec != std::errc() || end != digits.data() + digits.size())
            throw std::invalid_argument("not a flow key: " + std::string(text));
    };
    port(parts->local_port, key.local_port);
    port(parts->remote_port, key.remote_port);
    if (flow_key_text(key) != text)
        throw std::invalid_argument("not a canonical flow key: " + std::string(text));
    return key;
}

inline void put_flow(AppState& state, std::string_view text, FlowCounters counters) {
    state.flow_bytes.lock()->counters(packed_flow_key(text)) = counters;
}

// Every live counter under the text of its key.
inline std::map<std::string, FlowCounters> flows_by_text(AppState& state) {
    std::map<std::string, FlowCounters> flows;
    auto live = state.flow_bytes.lock();
    live->for_each([&](const PackedFlowKey& key, const FlowCounters& counters) {
        flows.emplace(flow_key_text(key), counters);
    });
    return flows;
}

}  // namespace skd::test
