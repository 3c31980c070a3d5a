#pragma once
// The live capture tests' fixture: a veth pair in network namespaces of the
// test's own, the capture thread started and stopped the way the capture
// commands do it, once in this process and once through the capture helper.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>

#include "capture/capture.h"
#include "netns_pair.h"
#include "privileged/helper_client.h"
#include "support/flow_keys.h"
#include "support/log_capture.h"
#include "unit/capture/wire_builder.h"
#include "util/fatal.h"

namespace skd::test::live {

using namespace std::chrono_literals;
using test::Bytes;

inline constexpr auto kDeadline = 10s;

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

inline sockaddr_in address(const char* ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

inline int bound_socket(int type, const char* ip, std::uint16_t port) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    auto a = address(ip, port);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
    return fd;
}

inline std::uint16_t local_port(int fd) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

inline void send_all(int fd, const Bytes& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, 0);
        if (n <= 0) throw std::runtime_error("send");
        sent += static_cast<std::size_t>(n);
    }
}

inline std::size_t receive_exactly(int fd, std::size_t wanted) {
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
            privileged::use_capture_helper(std::string(SKD_BINARY_DIR) + "/skelvardune-helper");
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
        privileged::use_capture_helper(std::nullopt);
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
        // Read under the lock: the capture thread adds to the counters and moves them.
        auto flows = state->flow_bytes.lock();
        const FlowCounters* counters = flows->find(test::packed_flow_key(key));
        return counters != nullptr ? std::optional(*counters) : std::nullopt;
    }

    test::LogCapture logs;
    std::shared_ptr<AppState> state;
    std::optional<test::NetnsPair> netns;
    std::size_t started_count = 0;
};

inline Bytes dns_query(const std::string& domain) {
    return test::concat(
        {test::dns_header(0x0100, 1, 0, 0, 0, 0x4D2), test::question(test::dns_name(domain), 1)});
}

inline Bytes dns_answer(const Bytes& query) {
    Bytes response = query;
    response[2] = 0x81, response[3] = 0x80, response[7] = 2;  // QR RD RA, two answers
    test::append(response, test::record(test::pointer(12), 1, {198, 51, 100, 7}, 120));
    test::append(response, test::record(test::pointer(12), 1, {198, 51, 100, 8}, 120));
    return response;
}

// The sender of the next datagram that reaches `server`, when it has `size` bytes.
inline std::optional<sockaddr_in> receive_from(int server, std::size_t size) {
    std::uint8_t buffer[512];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    if (recvfrom(server, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length) !=
        static_cast<ssize_t>(size))
        return std::nullopt;
    return from;
}

inline bool reply(int server, const sockaddr_in& to, const Bytes& message) {
    return sendto(server, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                  sizeof to) == static_cast<ssize_t>(message.size());
}

}  // namespace skd::test::live
