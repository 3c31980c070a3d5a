// The netlink socket tables against /proc/net for the same sockets: every TCP
// state a test can produce on loopback, IPv4, IPv6 and IPv4-mapped ends, and
// sockets of another user held by a child process.
#include "platform/linux/sock_diag.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_set>

#include "platform/ip_helper.h"
#include "platform/linux/socket_tables.h"
#include "privileged/proc_files.h"
#include "support/loopback_sockets.h"

namespace skd::platform {
namespace {

using procfs::SocketEntry;
using sockets::Table;
using test::Socket;

// Kernel state numbers (include/net/tcp_states.h).
constexpr int kEstablished = 1, kSynSent = 2, kFinWait2 = 5, kTimeWait = 6, kCloseWait = 8, kListen = 10;

using Row = std::tuple<std::array<std::uint8_t, 16>, std::uint16_t, std::array<std::uint8_t, 16>,
                       std::uint16_t, int, std::uint64_t>;

std::vector<Row> sorted_rows(const std::vector<SocketEntry>& entries) {
    std::vector<Row> rows;
    for (const auto& e : entries)
        rows.emplace_back(e.local_addr, e.local_port, e.remote_addr, e.remote_port, e.state, e.inode);
    std::sort(rows.begin(), rows.end());
    return rows;
}

struct Source {
    sock_diag::Protocol protocol;
    AddressFamily family;
    const char* path;
};
constexpr Source kSources[] = {
    {sock_diag::Protocol::Tcp, AddressFamily::Inet, "/proc/net/tcp"},
    {sock_diag::Protocol::Tcp, AddressFamily::Inet6, "/proc/net/tcp6"},
    {sock_diag::Protocol::Udp, AddressFamily::Inet, "/proc/net/udp"},
    {sock_diag::Protocol::Udp, AddressFamily::Inet6, "/proc/net/udp6"},
};

std::vector<SocketEntry> proc_rows(const Source& source) {
    int error = 0;
    auto text = privileged::procfs::read_whole_file(source.path, error);
    EXPECT_TRUE(text) << source.path << ": " << error;
    return procfs::parse_proc_net(text.value_or(""), source.family);
}

// A child of another user holding an IPv6 UDP socket and a TCP connection to
// `port`; it lives until the pipe closes.
class OtherUsersSockets {
public:
    explicit OtherUsersSockets(std::uint16_t port) {
        int ready[2], hold[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            close(hold[1]);
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
            Socket udp = test::bound_socket(SOCK_DGRAM, "::");
            Socket tcp = test::tcp_connect("::1", port);
            char byte = udp && tcp ? 'y' : 'n';
            if (write(ready[1], &byte, 1) != 1) _exit(1);
            ssize_t ignored = read(hold[0], &byte, 1);  // until the parent closes its end
            (void)ignored;
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        m_hold = hold[1];
        char byte = 'n';
        m_ok = read(ready[0], &byte, 1) == 1 && byte == 'y';
        close(ready[0]);
    }
    ~OtherUsersSockets() {
        if (m_hold >= 0) close(m_hold);
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    }
    bool ok() const { return m_ok; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_hold = -1;
    bool m_ok = false;
};

// The tables must hold only this test's sockets, so it runs in a network
// namespace of its own (which needs root).
class SockDiag : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string why = test::enter_private_network(); !why.empty())
            GTEST_SKIP() << "needs a network namespace of its own (run as root): " << why;
        if (!sock_diag::dump(sock_diag::Protocol::Tcp, AddressFamily::Inet))
            GTEST_SKIP() << "the kernel refuses socket diagnostics here";
    }
};

bool has_state(const std::vector<SocketEntry>& rows, int state) {
    return std::any_of(rows.begin(), rows.end(), [&](const SocketEntry& e) { return e.state == state; });
}

TEST_F(SockDiag, RowsAndOwnersEqualTheProcTables) {
    Socket listener4 = test::tcp_listener("0.0.0.0");
    Socket listener6 = test::tcp_listener("::");
    ASSERT_TRUE(listener4 && listener6);
    Socket established = test::tcp_connect("127.0.0.2", listener4.local_port());
    Socket mapped = test::tcp_connect("::ffff:127.0.0.1", listener6.local_port());
    Socket v6 = test::tcp_connect("::1", listener6.local_port());
    // Half-closed: the client waits in FIN_WAIT2, the accepted end in CLOSE_WAIT.
    Socket half = test::tcp_connect("127.0.0.1", listener4.local_port());
    ASSERT_TRUE(established && mapped && v6 && half);
    ASSERT_EQ(shutdown(half.fd(), SHUT_WR), 0);
    // Closed both ways: TIME_WAIT without a descriptor.
    {
        Socket closing = test::tcp_listener("127.0.0.3");
        Socket gone = test::tcp_connect("127.0.0.3", closing.local_port());
        Socket gone_peer(accept4(closing.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(gone && gone_peer);
    }
    // A listener with a full accept queue drops further handshakes: SYN_SENT.
    Socket full = test::tcp_listener("127.0.0.4");
    ASSERT_EQ(listen(full.fd(), 0), 0);
    Socket queued = test::tcp_connect("127.0.0.4", full.local_port());
    Socket waiting(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    socklen_t length = 0;
    sockaddr_storage target = test::socket_address("127.0.0.4", full.local_port(), length);
    connect(waiting.fd(), reinterpret_cast<sockaddr*>(&target), length);
    Socket udp4 = test::bound_socket(SOCK_DGRAM, "127.0.0.1");
    Socket udp6 = test::bound_socket(SOCK_DGRAM, "::1");
    OtherUsersSockets other(listener6.local_port());
    ASSERT_TRUE(other.ok());

    // The half-close reaches FIN_WAIT2 once the peer's acknowledgement is in, which
    // a loaded machine may delay: wait for every state, then compare one reading.
    constexpr int kStates[] = {kListen, kEstablished, kSynSent, kFinWait2, kCloseWait, kTimeWait};
    auto tcp4 = proc_rows(kSources[0]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::all_of(std::begin(kStates), std::end(kStates), [&](int s) { return has_state(tcp4, s); }) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        tcp4 = proc_rows(kSources[0]);
    }
    for (int state : kStates) EXPECT_TRUE(has_state(tcp4, state)) << "no IPv4 socket in state " << state;

    std::unordered_set<std::uint64_t> inodes;
    for (const auto& source : kSources) {
        const auto from_proc = proc_rows(source);
        const auto from_netlink = sock_diag::dump(source.protocol, source.family);
        ASSERT_TRUE(from_netlink) << source.path;
        EXPECT_EQ(sorted_rows(*from_netlink), sorted_rows(from_proc)) << source.path;
        for (const auto& e : from_proc)
            if (e.inode) inodes.insert(e.inode);
    }

    const auto reading = sockets::read_socket_tables();
    const auto owners = privileged::procfs::socket_owners(inodes);
    // The same sockets have owners. The child holds copies of this process's
    // sockets, and a socket that two processes hold may be named after either.
    std::map<std::uint64_t, std::set<std::uint32_t>> holders;
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (pid_t pid : {getpid(), other.pid()})
        privileged::procfs::for_each_socket_of(
            proc, static_cast<std::uint32_t>(pid),
            [&](std::uint64_t inode) { holders[inode].insert(static_cast<std::uint32_t>(pid)); });
    close(proc);
    EXPECT_EQ(reading.owners.size(), owners.size());
    for (const auto& [inode, pid] : reading.owners) {
        EXPECT_TRUE(owners.contains(inode)) << inode;
        EXPECT_TRUE(holders[inode].contains(pid)) << inode << " named after " << pid;
    }
    std::set<std::uint32_t> pids;
    for (const auto& [inode, pid] : owners) pids.insert(pid);
    EXPECT_EQ(pids, (std::set<std::uint32_t>{static_cast<std::uint32_t>(getpid()),
                                             static_cast<std::uint32_t>(other.pid())}));
}

// Connections opened and closed the whole time never cost a family its rows.
TEST_F(SockDiag, ChurnKeepsEveryFamily) {
    Socket listener = test::tcp_listener("::");
    ASSERT_TRUE(listener);
    const std::uint16_t port = listener.local_port();
    Socket v4 = test::tcp_connect("127.0.0.2", port);
    Socket v6 = test::tcp_connect("::1", port);
    ASSERT_TRUE(v4 && v6);

    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop.load()) {
            Socket c = test::tcp_connect("127.0.0.2", port);
            Socket s(accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        }
    });
    for (int round = 0; round < 20; ++round) {
        const auto reading = sockets::read_socket_tables();
        for (std::size_t table = 0; table < sockets::kTableCount; ++table)
            ASSERT_TRUE(reading.entries[table]) << "table " << table << " lost in round " << round;
        auto holds = [&](Table table, std::uint16_t local_port) {
            const auto& rows = *reading.rows(table);
            return std::any_of(rows.begin(), rows.end(), [&](const SocketEntry& e) {
                return e.local_port == local_port && e.remote_port == port;
            });
        };
        EXPECT_TRUE(holds(Table::Tcp4, v4.local_port())) << "round " << round;
        EXPECT_TRUE(holds(Table::Tcp6, v6.local_port())) << "round " << round;
    }
    stop = true;
    churn.join();
}

// A dump filtered on a local port gives that port's rows of the whole dump, and nothing else.
TEST_F(SockDiag, AFilteredDumpGivesTheRowsOfOnePort) {
    Socket a = test::bound_socket(SOCK_DGRAM, "127.0.0.1");
    Socket b = test::bound_socket(SOCK_DGRAM, "127.0.0.2");
    Socket same_port_v6 = test::bound_socket(SOCK_DGRAM, "::1", a.local_port());
    Socket v6 = test::bound_socket(SOCK_DGRAM, "::1");
    ASSERT_TRUE(a && b && same_port_v6 && v6);
    const std::map<std::uint16_t, std::size_t> rows_of = {
        {a.local_port(), 2}, {b.local_port(), 1}, {v6.local_port(), 1}};
    for (const auto& [bound_port, count] : rows_of) {
        const std::uint16_t port = bound_port;  // a lambda cannot capture a structured binding in C++20
        std::size_t rows = 0;
        for (auto family : {AddressFamily::Inet, AddressFamily::Inet6}) {
            auto whole = sock_diag::dump(sock_diag::Protocol::Udp, family);
            auto filtered = sock_diag::dump(sock_diag::Protocol::Udp, family, port);
            ASSERT_TRUE(whole && filtered);
            std::erase_if(*whole, [&](const SocketEntry& e) { return e.local_port != port; });
            EXPECT_EQ(sorted_rows(*filtered), sorted_rows(*whole)) << "port " << port;
            rows += filtered->size();
        }
        EXPECT_EQ(rows, count) << "port " << port;
    }
}

// The two ways of reading a few ports' owners: out of the whole table, and port by port.
using PortOwnersReader = std::unordered_map<std::uint16_t, std::uint32_t> (*)(std::span<const std::uint16_t>);
class FewUdpPorts : public SockDiag, public ::testing::WithParamInterface<PortOwnersReader> {};

// The owners of a few UDP ports, as the DNS owner look-up asks for them: this
// process's sockets in both families, before and after a whole reading (whose
// owners are reused), and nothing for a port that no socket holds. On a busy
// machine the first search may end at its budget before it reaches this
// process; it goes on at the next reading.
TEST_P(FewUdpPorts, OwnersAreFound) {
    const PortOwnersReader read = GetParam();
    Socket udp4 = test::bound_socket(SOCK_DGRAM, "127.0.0.1");
    Socket udp6 = test::bound_socket(SOCK_DGRAM, "::1");
    ASSERT_TRUE(udp4 && udp6);
    std::uint16_t gone_port = 0;
    {
        Socket gone = test::bound_socket(SOCK_DGRAM, "127.0.0.1");
        gone_port = gone.local_port();
    }
    const std::uint16_t port_list[] = {udp4.local_port(), udp6.local_port(), gone_port};
    const std::span<const std::uint16_t> ports = port_list;
    const auto me = static_cast<std::uint32_t>(getpid());
    const std::unordered_map<std::uint16_t, std::uint32_t> expected = {{udp4.local_port(), me},
                                                                       {udp6.local_port(), me}};
    auto owners = read(ports);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (owners != expected && std::chrono::steady_clock::now() < deadline) {
        for (const auto& [port, pid] : owners) ASSERT_TRUE(pid == 0 || pid == me) << port;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the next reading's turn
        owners = read(ports);
    }
    EXPECT_EQ(owners, expected);
    sockets::reading_for(Table::Udp4);
    EXPECT_EQ(read(ports), expected);
}

INSTANTIATE_TEST_SUITE_P(Readers, FewUdpPorts,
                         ::testing::Values(&udp_owners_of_ports, &udp_owners_of_few_ports),
                         [](const auto& info) { return info.index == 0 ? "WholeTable" : "PortByPort"; });

}  // namespace
}  // namespace skd::platform
