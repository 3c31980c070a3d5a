// The connection build with its production collaborators over this machine's
// real TCP and UDP tables, with a real connection and a real UDP socket of the
// test process. No outside service is reached: no key is stored, geolocation is
// off, no resolver channel is attached; the signer check asks this machine's
// package database.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "connection_build/connection_build.h"
#include "support/flow_keys.h"
#include "support/log_capture.h"
#include "unit/connection_build/build_world.h"

namespace skd::test {
namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

sockaddr_in address(const char* ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

std::uint16_t bind_to(int fd, const char* ip) {
    sockaddr_in a = address(ip, 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

TEST(RealTables, ListsOurConnectionAndCapturedUdpFlow) {
    // 127.0.0.2 as the server: a remote of exactly 127.0.0.1 is never listed.
    Fd server{::socket(AF_INET, SOCK_STREAM, 0)};
    std::uint16_t server_port = bind_to(server.fd, "127.0.0.2");
    ASSERT_NE(server_port, 0) << "cannot bind 127.0.0.2";
    ASSERT_EQ(::listen(server.fd, 1), 0);
    Fd client{::socket(AF_INET, SOCK_STREAM, 0)};
    std::uint16_t client_port = bind_to(client.fd, "127.0.0.1");
    sockaddr_in to = address("127.0.0.2", server_port);
    ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    Fd accepted{::accept(server.fd, nullptr, nullptr)};
    ASSERT_GE(accepted.fd, 0);

    Fd udp{::socket(AF_INET, SOCK_DGRAM, 0)};
    std::uint16_t udp_port = bind_to(udp.fd, "127.0.0.1");
    ASSERT_NE(udp_port, 0);

    BuildWorld w;  // only its state and finders: every collaborator is the real one
    LogCapture log_lines;
    const std::string tcp_id =
        "127.0.0.1:" + std::to_string(client_port) + "->127.0.0.2:" + std::to_string(server_port) + "/TCP";
    const std::string udp_id = "127.0.0.1:" + std::to_string(udp_port) + "->198.51.100.1:53/UDP";
    put_flow(*w.state, tcp_id, FlowCounters{3, 4});
    put_flow(*w.state, udp_id, FlowCounters{120, 40});
    build_connections(*w.state, production_build_deps());

    const auto pid = static_cast<std::uint32_t>(::getpid());
    const std::string self_name = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    const Connection* tcp = w.find(tcp_id);
    ASSERT_NE(tcp, nullptr) << "our connection is missing from the build";
    EXPECT_EQ(tcp->pid, pid);
    EXPECT_EQ(tcp->process, self_name);
    EXPECT_EQ(tcp->state, "ESTABLISHED");
    EXPECT_EQ(tcp->proto, "TCP");
    EXPECT_EQ(tcp->hostname, "127.0.0.2");
    EXPECT_EQ(tcp->source, "npcap");
    EXPECT_EQ(tcp->bytesOut, 4u);
    EXPECT_EQ(tcp->flags, (std::vector<std::string>{"unknown-process", "non-standard-port"}));

    const Connection* flow = w.find(udp_id);
    ASSERT_NE(flow, nullptr) << "our UDP socket's port has no owner in the UDP table";
    EXPECT_EQ(flow->pid, pid);
    EXPECT_EQ(flow->proto, "DNS");
    EXPECT_EQ(flow->state, "ACTIVE");
    EXPECT_EQ(flow->bytesIn, 120u);

    // The accepted side runs towards 127.0.0.1 and is left out.
    const std::string accepted_id =
        "127.0.0.2:" + std::to_string(server_port) + "->127.0.0.1:" + std::to_string(client_port) + "/TCP";
    EXPECT_EQ(w.find(accepted_id), nullptr);

    EXPECT_TRUE(w.state->processes.copy().contains(pid));
    EXPECT_TRUE(w.state->process_stamps.copy().contains(pid));
    EXPECT_EQ(w.state->udp_owners.copy().at(udp_port), pid);
    EXPECT_EQ(w.state->flow_bytes.lock()->size(), 2u);

    // Our executable is on neither name list: it went through the signer check,
    // which finds it in no installed package, so it is checked and unsigned,
    // without PowerShell.
    EXPECT_TRUE(w.state->processes.copy().at(pid).sig_checked);
    EXPECT_FALSE(w.state->processes.copy().at(pid).sig_valid);
    EXPECT_EQ(tcp->signer, kEmDash);
    for (const auto& text : log_lines.texts()) EXPECT_FALSE(text.starts_with("PowerShell")) << text;
}

}  // namespace
}  // namespace skd::test
