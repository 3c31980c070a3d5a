// The hint capture beside the main one: DNS frames seen early only name their
// owners; every message and byte is still counted once, from the main capture,
// and a hint capture that cannot open leaves the main capture counting.
#include <algorithm>
#include <mutex>

#include "capture/capture_thread.h"
#include "live_capture.h"

namespace skd::test::live {
namespace {

// `rounds` look-ups, each from a fresh socket of this process; answers the bytes
// sent out and back.
struct Sent {
    std::uint64_t out = 0;
    std::uint64_t in = 0;
};
Sent look_up_from_fresh_sockets(int server, int rounds, const std::string& domain) {
    Sent sent;
    const auto to = address("10.203.0.2", 53);
    for (int i = 0; i < rounds; ++i) {
        int client = bound_socket(SOCK_DGRAM, "10.203.0.1", 0);
        const Bytes query = dns_query(domain);
        EXPECT_EQ(
            sendto(client, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(query.size()));
        auto asker = receive_from(server, query.size());
        const Bytes answer = dns_answer(query);
        EXPECT_TRUE(asker && reply(server, *asker, answer));
        std::uint8_t buffer[512];
        EXPECT_EQ(recv(client, buffer, sizeof buffer, 0), static_cast<ssize_t>(answer.size()));
        close(client);
        sent.out += 28 + query.size();
        sent.in += 28 + answer.size();
    }
    return sent;
}

using StartHints = std::function<std::shared_ptr<void>(const PortHint&)>;

class DnsHints : public LiveCapture {
protected:
    // Like start(), with the path's own capture but hints from `hints`.
    void start_with_hints(const std::string& adapter, StartHints hints) {
        start_with_hints(adapter, [hints](const StartHints&) { return hints; });
    }
    // The same, with hints from what `wrap` makes of the path's own hints.
    void start_with_hints(const std::string& adapter, std::function<StartHints(const StartHints&)> wrap) {
        auto capturing = state->capturing.lock();
        state->stop_flag = std::make_shared<std::atomic<bool>>(false);
        *capturing = true;
        StopFlag flag = state->stop_flag;
        auto shared = state;
        auto helper = privileged::capture_helper();
        CaptureOpener inner = helper ? helper_capture_opener(*helper) : libpcap_opener();
        CaptureOpener open = [inner, wrap](const std::string& name, bool promisc) {
            auto opened = inner(name, promisc);
            if (opened) opened.value().start_hints = wrap(opened.value().start_hints);
            return opened;
        };
        spawn_detached("capture", [adapter, shared, flag, open] {
            run_capture(adapter, false, *shared, flag, system_process_sources(), open);
        });
        ++started_count;
    }

    // Waits until a datagram sent after everything before it has been counted:
    // the capture hands frames over in order. A socket takes it, so no ICMP
    // error comes back.
    bool counted_up_to_here(std::uint16_t port) {
        int sink = netns->in_peer<int>([port] { return bound_socket(SOCK_DGRAM, "10.203.0.2", port); });
        int sender = bound_socket(SOCK_DGRAM, "10.203.0.1", 0);
        const Bytes payload(10, 0x5A);
        const auto to = address("10.203.0.2", port);
        sendto(sender, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        const std::string key = "10.203.0.1:" + std::to_string(local_port(sender)) +
                                "->10.203.0.2:" + std::to_string(port) + "/UDP";
        const bool counted = eventually([&] { return flow(key).has_value(); });
        close(sender);
        close(sink);
        return counted;
    }

    std::size_t logged_starting(const std::string& prefix) {
        return static_cast<std::size_t>(
            std::ranges::count_if(logs.texts(), [&](const std::string& t) { return t.starts_with(prefix); }));
    }

    std::size_t entries_of(const std::string& domain) {
        return static_cast<std::size_t>(std::ranges::count_if(
            state->dns_log.copy(), [&](const DnsEntry& e) { return e.domain == domain; }));
    }
};

TEST_P(DnsHints, EveryDnsMessageAndByteIsCountedOnce) {
    int server = netns->in_peer<int>([] { return bound_socket(SOCK_DGRAM, "10.203.0.2", 53); });
    start("va", false);
    ASSERT_TRUE(logs.wait_for("Capture started on va (promiscuous: false)", 1, kDeadline));
    constexpr int kRounds = 40;
    const Sent sent = look_up_from_fresh_sockets(server, kRounds, "once.skd.test");
    ASSERT_TRUE(eventually([&] { return entries_of("once.skd.test") >= 2 * kRounds; }));
    // Two more datagrams counted after the last look-up: anything counted twice would be in by now.
    ASSERT_TRUE(counted_up_to_here(9));
    ASSERT_TRUE(counted_up_to_here(9));
    EXPECT_EQ(entries_of("once.skd.test"), 2u * kRounds);
    EXPECT_EQ(state->bytes_out.load(), sent.out + 2 * (28 + 10));
    EXPECT_EQ(state->bytes_in.load(), sent.in);
    EXPECT_EQ(logged_starting("DNS owner hints unavailable"), 0u);
    close(server);
}

TEST_P(DnsHints, AHintCaptureThatCannotOpenLeavesTheCaptureCounting) {
    int server = netns->in_peer<int>([] { return bound_socket(SOCK_DGRAM, "10.203.0.2", 53); });
    // A device that is not there: its hint capture fails as one without rights would.
    start_with_hints("va",
                     [](const PortHint& hint) { return start_dns_hint_reader("skdnohint0", false, hint); });
    ASSERT_TRUE(logs.wait_for("Capture started on va (promiscuous: false)", 1, kDeadline));
    const Sent sent = look_up_from_fresh_sockets(server, 3, "nohint.skd.test");
    ASSERT_TRUE(eventually([&] { return entries_of("nohint.skd.test") == 6; }));
    ASSERT_TRUE(counted_up_to_here(9));
    EXPECT_EQ(state->bytes_out.load(), sent.out + 28 + 10);
    EXPECT_EQ(state->bytes_in.load(), sent.in);
    EXPECT_EQ(logged_starting("DNS owner hints unavailable on skdnohint0: "), 1u);
    EXPECT_TRUE(capturing());
    close(server);
}

TEST_P(DnsHints, OnlyMessagesToPort53GiveHints) {
    // The ports the path's own hint capture hands on, besides handing them to the owner look-up.
    auto hinted = std::make_shared<std::pair<std::mutex, std::vector<std::uint16_t>>>();
    start_with_hints("va", [hinted](const StartHints& own) -> StartHints {
        return [hinted, own](const PortHint& hint) {
            return own([hinted, hint](std::uint16_t port) {
                std::lock_guard lock(hinted->first);
                hinted->second.push_back(port);
                hint(port);
            });
        };
    });
    ASSERT_TRUE(logs.wait_for("Capture started on va (promiscuous: false)", 1, kDeadline));
    const auto hints = [&] {
        std::lock_guard lock(hinted->first);
        return hinted->second;
    };
    const auto hinted_port = [&](std::uint16_t port) { return std::ranges::count(hints(), port) > 0; };
    const auto ask = [](int from, const std::string& domain) {
        const Bytes query = dns_query(domain);
        const auto server = address("10.203.0.2", 53);
        sendto(from, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&server),
               sizeof server);
    };
    // Queries until one gives a hint: the hint capture may open after the capture started.
    int first = bound_socket(SOCK_DGRAM, "10.203.0.1", 0);
    auto asked = std::chrono::steady_clock::time_point{};
    ASSERT_TRUE(eventually([&] {
        if (std::chrono::steady_clock::now() - asked > 20ms) {
            ask(first, "first.skd.test");
            asked = std::chrono::steady_clock::now();
        }
        return hinted_port(local_port(first));
    }));
    // An answer from the peer's port 53 to a socket here, then a query from another socket here.
    int answered = bound_socket(SOCK_DGRAM, "10.203.0.1", 0);
    const std::uint16_t answered_port = local_port(answered);
    netns->in_peer<int>([&] {
        int server = bound_socket(SOCK_DGRAM, "10.203.0.2", 53);
        const Bytes answer = dns_answer(dns_query("answer.skd.test"));
        const auto to = address("10.203.0.1", answered_port);
        sendto(server, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        close(server);
        return 0;
    });
    int asking = bound_socket(SOCK_DGRAM, "10.203.0.1", 0);
    ask(asking, "query.skd.test");
    // Hints come in the order of their frames: had the answer given one, it would be in by now.
    ASSERT_TRUE(eventually([&] { return hinted_port(local_port(asking)); }));
    EXPECT_FALSE(hinted_port(answered_port));
    EXPECT_TRUE(
        eventually([&] { return entries_of("answer.skd.test") == 1 && entries_of("query.skd.test") == 1; }));
    close(first);
    close(answered);
    close(asking);
}

INSTANTIATE_TEST_SUITE_P(Paths, DnsHints, testing::Values(CapturePath::InProcess, CapturePath::Helper),
                         [](const auto& info) {
                             return info.param == CapturePath::Helper ? "Helper" : "InProcess";
                         });

}  // namespace
}  // namespace skd::test::live
