// Real libpcap on a real veth interface inside network namespaces the test makes:
// DNS over UDP and a TCP exchange go across, and the capture thread, started the
// way start_capture starts it, must log, name and count them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "analysis/process.h"
#include "capture/capture.h"
#include "netns_pair.h"
#include "platform/privilege_helper.h"
#include "support/flow_keys.h"
#include "support/log_capture.h"
#include "unit/capture/wire_builder.h"
#include "util/log.h"

namespace skd {
namespace {

using namespace std::chrono_literals;
using test::Bytes;

constexpr auto kDeadline = 10s;

// The capture thread reports nothing but its state: poll it against a deadline.
template <typename Predicate>
bool eventually(Predicate done) {
    auto until = std::chrono::steady_clock::now() + kDeadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

sockaddr_in address(const char* ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

int bound_socket(int type, const char* ip, std::uint16_t port) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    auto a = address(ip, port);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
    return fd;
}

std::uint16_t local_port(int fd) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

void send_all(int fd, const Bytes& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, 0);
        if (n <= 0) throw std::runtime_error("send");
        sent += static_cast<std::size_t>(n);
    }
}

std::size_t receive_exactly(int fd, std::size_t wanted) {
    std::vector<std::uint8_t> buffer(wanted);
    std::size_t got = 0;
    while (got < wanted) {
        ssize_t n = recv(fd, buffer.data() + got, wanted - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// Each test runs twice: libpcap in this process, and through the capture helper.
enum class CapturePath { InProcess, Helper };

class LiveCapture : public testing::TestWithParam<CapturePath> {
protected:
    void SetUp() override {
        if (GetParam() == CapturePath::Helper)
            platform::use_capture_helper(std::string(SKD_BINARY_DIR) + "/skelvardune-helper");
        if (!test::has_namespace_rights())
            GTEST_SKIP() << "live capture needs CAP_NET_RAW, CAP_NET_ADMIN and CAP_SYS_ADMIN (veth pair in "
                            "network namespaces); run as root";
        // Made before the namespaces so that the first owner lookup is well past the refresh gate.
        state = create_app_state();
        netns.emplace("skdcap" + std::to_string(getpid()));
        netns->enter_capture_side();
    }
    void TearDown() override {
        if (state) stop();
        // Give a running capture thread its stop before the namespaces go away.
        if (state) logs.wait_for("Capture stopped", started_count, 2s);
        netns.reset();
        platform::use_capture_helper(std::nullopt);
    }

    // What start_capture does around the thread, under the lock of `capturing`.
    void start(const std::string& adapter, bool promisc) {
        auto capturing = state->capturing.lock();
        ASSERT_FALSE(*capturing);
        state->stop_flag = std::make_shared<std::atomic<bool>>(false);
        *capturing = true;
        StopFlag flag = state->stop_flag;
        auto shared = state;
        spawn_detached("capture",
                       [adapter, promisc, shared, flag] { capture_loop(adapter, promisc, shared, flag); });
        ++started_count;
    }
    // What stop_capture does.
    void stop() {
        auto capturing = state->capturing.lock();
        if (!*capturing) return;
        state->stop_flag->store(true, std::memory_order_release);
        *capturing = false;
    }
    bool capturing() { return *state->capturing.lock(); }
    std::optional<FlowCounters> flow(const std::string& key) {
        const FlowCounters* counters = state->flow_bytes.lock()->find(test::packed_flow_key(key));
        return counters != nullptr ? std::optional(*counters) : std::nullopt;
    }

    test::LogCapture logs;
    std::shared_ptr<AppState> state;
    std::optional<test::NetnsPair> netns;
    std::size_t started_count = 0;
};

Bytes dns_query(const std::string& domain) {
    return test::concat(
        {test::dns_header(0x0100, 1, 0, 0, 0, 0x4D2), test::question(test::dns_name(domain), 1)});
}

Bytes dns_answer(const Bytes& query) {
    Bytes response = query;
    response[2] = 0x81, response[3] = 0x80, response[7] = 2;  // QR RD RA, two answers
    test::append(response, test::record(test::pointer(12), 1, {198, 51, 100, 7}, 120));
    test::append(response, test::record(test::pointer(12), 1, {198, 51, 100, 8}, 120));
    return response;
}

TEST_P(LiveCapture, DnsAndTcpAcrossAVethPairAreLoggedNamedAndCounted) {
    auto adapters = get_adapters();
    auto va = std::find_if(adapters.begin(), adapters.end(), [](const auto& a) { return a.name == "va"; });
    ASSERT_NE(va, adapters.end());
    EXPECT_EQ(va->description, "No description");

    int dns_server = netns->in_peer<int>([] { return bound_socket(SOCK_DGRAM, "10.203.0.2", 53); });
    int tcp_server = netns->in_peer<int>([] {
        int fd = bound_socket(SOCK_STREAM, "10.203.0.2", 8080);
        listen(fd, 4);
        return fd;
    });
    int client = bound_socket(SOCK_DGRAM, "10.203.0.1", 0);
    std::uint16_t client_port = local_port(client);

    start("va", false);
    ASSERT_TRUE(logs.wait_for("Capture started on va (promiscuous: false)", 1, kDeadline))
        << testing::PrintToString(logs.texts());
    EXPECT_EQ(logs.count("Local addresses on va: [\"10.203.0.1\"]"), 1u);
    for (const auto& line : logs.lines()) {
        if (line.text.starts_with("Capture") || line.text.starts_with("Local addresses")) {
            EXPECT_EQ(line.target, log::target::kNpcap) << line.text;
        }
    }

    // One DNS look-up: query out, answer back.
    Bytes query = dns_query("svc.skd.test");
    auto server_address = address("10.203.0.2", 53);
    ASSERT_EQ(sendto(client, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&server_address),
                     sizeof server_address),
              static_cast<ssize_t>(query.size()));
    std::uint8_t buffer[512];
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    ASSERT_EQ(
        recvfrom(dns_server, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length),
        static_cast<ssize_t>(query.size()));
    Bytes answer = dns_answer(query);
    ASSERT_EQ(
        sendto(dns_server, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), from_length),
        static_cast<ssize_t>(answer.size()));
    ASSERT_EQ(recv(client, buffer, sizeof buffer, 0), static_cast<ssize_t>(answer.size()));

    std::string udp_key = "10.203.0.1:" + std::to_string(client_port) + "->10.203.0.2:53/UDP";
    ASSERT_TRUE(eventually([&] {
        return flow(udp_key) == FlowCounters{answer.size(), query.size()};
    })) << "UDP flow not counted";
    ASSERT_TRUE(eventually([&] { return state->dns_log.lock()->size() == 2; }));
    // Only these two datagrams crossed so far (IPv6 is off, ARP does not count).
    EXPECT_EQ(state->bytes_out.load(), 28 + query.size());
    EXPECT_EQ(state->bytes_in.load(), 28 + answer.size());

    auto owner = process_info(static_cast<std::uint32_t>(getpid()));
    ASSERT_TRUE(owner);
    auto log = state->dns_log.copy();
    EXPECT_EQ(log[0].domain, "svc.skd.test");
    EXPECT_EQ(log[0].type, "A");
    EXPECT_TRUE(log[0].responseIps.empty());
    EXPECT_EQ(log[0].pid, static_cast<std::uint32_t>(getpid()));
    EXPECT_EQ(log[0].process, owner->name);
    EXPECT_EQ(log[1].domain, "svc.skd.test");
    EXPECT_EQ(log[1].responseIps, (std::vector<std::string>{"198.51.100.7", "198.51.100.8"}));
    EXPECT_EQ(log[1].ip, "198.51.100.7");
    EXPECT_EQ(log[1].ttl, 120u);
    EXPECT_EQ(log[1].pid, static_cast<std::uint32_t>(getpid()));
    EXPECT_EQ(log[1].process, owner->name);
    {
        auto names = state->host_names.lock();
        ASSERT_TRUE(names->peek("198.51.100.7"));
        EXPECT_EQ(*names->peek("198.51.100.7"), "svc.skd.test");
        EXPECT_EQ(*names->peek("198.51.100.8"), "svc.skd.test");
    }
    EXPECT_TRUE(state->processes.lock()->contains(static_cast<std::uint32_t>(getpid())));

    // A TCP exchange: 1000 bytes out, 2500 back.
    auto out_before = state->bytes_out.load();
    auto in_before = state->bytes_in.load();
    int tcp_client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto tcp_address = address("10.203.0.2", 8080);
    ASSERT_EQ(connect(tcp_client, reinterpret_cast<sockaddr*>(&tcp_address), sizeof tcp_address), 0);
    int accepted = accept(tcp_server, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    send_all(tcp_client, Bytes(1000, 'o'));
    ASSERT_EQ(receive_exactly(accepted, 1000), 1000u);
    send_all(accepted, Bytes(2500, 'i'));
    ASSERT_EQ(receive_exactly(tcp_client, 2500), 2500u);
    std::string tcp_key = "10.203.0.1:" + std::to_string(local_port(tcp_client)) + "->10.203.0.2:8080/TCP";
    EXPECT_TRUE(eventually([&] {
        return flow(tcp_key) == FlowCounters{2500, 1000};
    })) << "TCP flow: "
        << testing::PrintToString(flow(tcp_key).value_or(FlowCounters{}).in);
    // Every segment adds at least its 40 header bytes besides the payload.
    EXPECT_GE(state->bytes_out.load() - out_before, 1000u + 40);
    EXPECT_GE(state->bytes_in.load() - in_before, 2500u + 40);
    for (int fd : {tcp_client, accepted, tcp_server, client, dns_server}) close(fd);
    EXPECT_TRUE(capturing());
}

TEST_P(LiveCapture, StopThenStartAtOnceLeavesOneCaptureAndAnIdleStopIsSeenWithinTheTimeout) {
    int sink = netns->in_peer<int>([] { return bound_socket(SOCK_DGRAM, "10.203.0.2", 9999); });
    int sender = bound_socket(SOCK_DGRAM, "10.203.0.1", 0);
    start("va", true);
    ASSERT_TRUE(logs.wait_for("Capture started on va (promiscuous: true)", 1, kDeadline));

    stop();
    start("va", true);
    ASSERT_TRUE(logs.wait_for("Capture stopped", 1, kDeadline));
    ASSERT_TRUE(logs.wait_for("Capture started on va (promiscuous: true)", 2, kDeadline));
    EXPECT_TRUE(capturing()) << "the stopped thread must leave capturing alone";

    // One datagram, counted once: only one thread reads frames.
    Bytes payload(100, 'x');
    auto to = address("10.203.0.2", 9999);
    ASSERT_EQ(sendto(sender, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              100);
    std::string key = "10.203.0.1:" + std::to_string(local_port(sender)) + "->10.203.0.2:9999/UDP";
    ASSERT_TRUE(eventually([&] { return flow(key).has_value(); }));
    EXPECT_EQ(flow(key), (FlowCounters{0, 100}));
    EXPECT_EQ(state->bytes_out.load(), 128u);
    EXPECT_EQ(logs.count("Capture stopped"), 1u);

    // No traffic now: the stop must be seen within one read time-out (500 ms) plus scheduling.
    auto asked = std::chrono::steady_clock::now();
    stop();
    ASSERT_TRUE(logs.wait_for("Capture stopped", 2, 1500ms));
    auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    RecordProperty("idle_stop_ms", static_cast<int>(waited.count()));
    std::printf("idle stop seen after %lld ms\n", static_cast<long long>(waited.count()));
    EXPECT_FALSE(capturing());
    close(sink);
    close(sender);
}

TEST_P(LiveCapture, AReadFailureEndsTheCaptureAndClearsCapturing) {
    start("va", false);
    ASSERT_TRUE(logs.wait_for("Capture started on va (promiscuous: false)", 1, kDeadline));
    // The adapter goes away under the running capture.
    ASSERT_EQ(std::system(("ip -n skdcap" + std::to_string(getpid()) + "-a link del va").c_str()), 0);
    ASSERT_TRUE(eventually([&] { return !capturing(); })) << testing::PrintToString(logs.texts());
    ASSERT_TRUE(logs.wait_for("Capture stopped", 1, kDeadline));
    auto lines = logs.lines();
    auto error = std::find_if(lines.begin(), lines.end(),
                              [](const test::LogLine& l) { return l.text.starts_with("Capture error: "); });
    ASSERT_NE(error, lines.end()) << testing::PrintToString(logs.texts());
    EXPECT_EQ(error->level, log::Level::Error);
    EXPECT_EQ(error->target, log::target::kNpcap);
    EXPECT_TRUE(error->text.starts_with("Capture error: libpcap error: ")) << error->text;
    started_count = 0;
}

TEST_P(LiveCapture, OpenFailuresAreLoggedAndClearCapturing) {
    struct Case {
        std::string adapter;
        bool promisc;
        std::string message;
    };
    // Activation warnings count as failures too, but libpcap 1.10 on Linux gives no
    // way to provoke one with these settings ("any" in promiscuous mode no longer warns).
    const Case cases[] = {
        {"skd-absent0", false, "Failed to open capture on skd-absent0: libpcap error: No such device exists"},
        {"skd-absent1", true, "Failed to open capture on skd-absent1: libpcap error: No such device exists"},
    };
    for (const auto& c : cases) {
        start(c.adapter, c.promisc);
        ASSERT_TRUE(eventually([&] { return !capturing(); })) << c.adapter;
        auto lines = logs.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const test::LogLine& l) {
            return l.level == log::Level::Error && l.target == log::target::kNpcap && l.text == c.message;
        })) << testing::PrintToString(logs.texts());
    }
    EXPECT_EQ(logs.count("Capture stopped"), 0u);
    started_count = 0;
}

INSTANTIATE_TEST_SUITE_P(Paths, LiveCapture, testing::Values(CapturePath::InProcess, CapturePath::Helper),
                         [](const auto& info) {
                             return info.param == CapturePath::Helper ? "Helper" : "InProcess";
                         });

}  // namespace
}  // namespace skd
