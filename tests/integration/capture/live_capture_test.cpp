// Real libpcap on a real veth interface inside network namespaces the test makes:
// DNS over UDP and a TCP exchange go across, and the capture thread, started the
// way start_capture starts it, must log, name and count them.
#include "live_capture.h"

#include "analysis/process.h"
#include "util/log.h"

namespace skd::test::live {
namespace {

TEST_P(LiveCapture, DnsAndTcpAcrossAVethPairAreLoggedNamedAndCounted) {
    auto adapters = get_adapters();
    auto va = std::find_if(adapters.begin(), adapters.end(), [](const auto& a) { return a.name == "va"; });
    ASSERT_NE(va, adapters.end());
    EXPECT_EQ(va->description, "Virtual Ethernet va \xE2\x80\x94 10.203.0.1");

    // Both servers are bound inside the peer namespace and stay there, while the client below
    // belongs to the capture side, so what they exchange has to cross the veth pair.
    int dns_server = netns->in_peer<int>([] { return bound_socket(SOCK_DGRAM, "10.203.0.2", 53); });
    int tcp_server = netns->in_peer<int>([] {
        int fd = bound_socket(SOCK_STREAM, "10.203.0.2", 8080);
        listen(fd, 4);
        return fd;
    });
    // Port 0 lets the kernel pick a free port; it is read back because the flow key needs it.
    int client = bound_socket(SOCK_DGRAM, "10.203.0.1", 0);
    std::uint16_t client_port = local_port(client);

    start("va", false);
    // Nothing may be sent before this line is logged, since a frame that crosses before the
    // capture is open would be missing from the exact totals below.
    ASSERT_TRUE(logs.wait_for("Capture started on va (promiscuous: false)", 1, kDeadline))
        << testing::PrintToString(logs.texts());
    // Read without waiting, so the addresses must be logged no later than the start message.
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
    // Empty when the datagram's size differs from the query's; otherwise it holds the client's
    // address, which the reply needs.
    auto asker = receive_from(dns_server, query.size());
    ASSERT_TRUE(asker);
    Bytes answer = dns_answer(query);
    ASSERT_TRUE(reply(dns_server, *asker, answer));
    std::uint8_t buffer[512];
    ASSERT_EQ(recv(client, buffer, sizeof buffer, 0), static_cast<ssize_t>(answer.size()));

    // The key puts the capture side first for both directions, so query and answer add to one
    // flow. Its counters are {in, out}: the answer's size comes first.
    std::string udp_key = "10.203.0.1:" + std::to_string(client_port) + "->10.203.0.2:53/UDP";
    ASSERT_TRUE(eventually([&] {
        return flow(udp_key) == FlowCounters{answer.size(), query.size()};
    })) << "UDP flow not counted";
    // Polled separately because a counted flow does not show that both log entries are there;
    // log[0] and log[1] below rely on it.
    ASSERT_TRUE(eventually([&] { return state->dns_log.lock()->size() == 2; }));
    // Only these two datagrams crossed so far (IPv6 is off, ARP does not count).
    EXPECT_EQ(state->bytes_out.load(), 28 + query.size());
    // 28 is the 20-byte IPv4 header plus the 8-byte UDP header; the Ethernet header is not
    // counted. The answer is 62 bytes long (30 of header and question, two records of 16), which
    // makes 90.
    EXPECT_EQ(state->bytes_in.load(), 28 + answer.size());

    // This process owns the client socket, so its own pid and name are what the log entries must
    // carry.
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
    // Of several addresses, ip holds the first one in the answer.
    EXPECT_EQ(log[1].ip, "198.51.100.7");
    EXPECT_EQ(log[1].ttl, 120u);
    EXPECT_EQ(log[1].pid, static_cast<std::uint32_t>(getpid()));
    EXPECT_EQ(log[1].process, owner->name);
    {
        // The block ends the lock on the names before the TCP part starts.
        auto names = state->host_names.lock();
        ASSERT_TRUE(names->peek("198.51.100.7"));
        EXPECT_EQ(*names->peek("198.51.100.7"), "svc.skd.test");
        EXPECT_EQ(*names->peek("198.51.100.8"), "svc.skd.test");
    }
    EXPECT_TRUE(state->processes.lock()->contains(static_cast<std::uint32_t>(getpid())));

    // A TCP exchange: 1000 bytes out, 2500 back.
    auto out_before = state->bytes_out.load();
    // The totals already include the DNS datagrams, so TCP is judged by the difference. Both
    // values are taken before connect so that the handshake falls inside it.
    auto in_before = state->bytes_in.load();
    int tcp_client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto tcp_address = address("10.203.0.2", 8080);
    // The kernel completes the handshake through the listen backlog, so one thread can connect
    // first and accept afterwards.
    ASSERT_EQ(connect(tcp_client, reinterpret_cast<sockaddr*>(&tcp_address), sizeof tcp_address), 0);
    int accepted = accept(tcp_server, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    send_all(tcp_client, Bytes(1000, 'o'));
    ASSERT_EQ(receive_exactly(accepted, 1000), 1000u);
    send_all(accepted, Bytes(2500, 'i'));
    ASSERT_EQ(receive_exactly(tcp_client, 2500), 2500u);
    std::string tcp_key = "10.203.0.1:" + std::to_string(local_port(tcp_client)) + "->10.203.0.2:8080/TCP";
    // Flow counters hold payload only, so they can be compared exactly however TCP splits the
    // data. A flow not yet seen is an empty optional, which equals no counters, and the poll goes
    // on.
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
    // Nothing reads this socket; being bound, it keeps the peer from answering with an ICMP port
    // unreachable.
    int sink = netns->in_peer<int>([] { return bound_socket(SOCK_DGRAM, "10.203.0.2", 9999); });
    int sender = bound_socket(SOCK_DGRAM, "10.203.0.1", 0);
    start("va", true);
    ASSERT_TRUE(logs.wait_for("Capture started on va (promiscuous: true)", 1, kDeadline));

    stop();
    // start() makes a new stop flag, so the first thread's flag stays set and it still ends,
    // however late it looks.
    start("va", true);
    ASSERT_TRUE(logs.wait_for("Capture stopped", 1, kDeadline));
    // The count covers the whole log, so 2 means the second start. Both waits come before the
    // send, so that the old thread has gone and the new one is reading.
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
    // 100 bytes of payload and 28 of headers; a second reader would have made it 256.
    EXPECT_EQ(state->bytes_out.load(), 128u);
    EXPECT_EQ(logs.count("Capture stopped"), 1u);

    // No traffic now: the stop must be seen within one read time-out (500 ms) plus scheduling.
    auto asked = std::chrono::steady_clock::now();
    stop();
    // The second stop message in the log. The 1500 ms leave a full second beyond the read
    // time-out.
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
    // No one calls stop() here, so only the capture thread itself can clear the flag.
    ASSERT_TRUE(eventually([&] { return !capturing(); })) << testing::PrintToString(logs.texts());
    ASSERT_TRUE(logs.wait_for("Capture stopped", 1, kDeadline));
    // A local copy, which must outlive the iterator found in it.
    auto lines = logs.lines();
    auto error = std::find_if(lines.begin(), lines.end(),
                              [](const test::LogLine& l) { return l.text.starts_with("Capture error: "); });
    ASSERT_NE(error, lines.end()) << testing::PrintToString(logs.texts());
    EXPECT_EQ(error->level, log::Level::Error);
    EXPECT_EQ(error->target, log::target::kNpcap);
    EXPECT_TRUE(error->text.starts_with("Capture error: libpcap error: ")) << error->text;
    // The thread has already ended, so TearDown is left no stop message to wait for.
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
        // start() asserts that no capture is running, so each case must see the flag cleared
        // before the next begins. The log is then read at once, which requires the error to be
        // logged before the flag is cleared.
        ASSERT_TRUE(eventually([&] { return !capturing(); })) << c.adapter;
        auto lines = logs.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const test::LogLine& l) {
            return l.level == log::Level::Error && l.target == log::target::kNpcap && l.text == c.message;
        })) << testing::PrintToString(logs.texts());
    }
    // A capture that never opened must not report a stop. TearDown would wait its full two seconds
    // for such messages, hence the reset of the count.
    EXPECT_EQ(logs.count("Capture stopped"), 0u);
    started_count = 0;
}

// The suffix shows which path failed, as in
// Paths/LiveCapture.OpenFailuresAreLoggedAndClearCapturing/Helper.
INSTANTIATE_TEST_SUITE_P(Paths, LiveCapture, testing::Values(CapturePath::InProcess, CapturePath::Helper),
                         [](const auto& info) {
                             return info.param == CapturePath::Helper ? "Helper" : "InProcess";
                         });

}  // namespace
}  // namespace skd::test::live
