// Cost of one refresh cycle's table reads (TCP snapshot + UDP port owners) as the
// socket tables grow, beside the floor it aims at: one netlink dump of all four
// tables plus one scan of the processes' descriptors.
// Arguments: sockets in each of the TCP and UDP tables (TCP connection ends and
// UDP sockets held by child processes), new connections a second opened and
// closed by a thread beside the reads.
#include "capture/os_tables.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <unordered_set>
#include <vector>

#include "../tests/support/descriptor_load.h"
#include "../tests/support/loopback_sockets.h"
#include "platform/linux/sock_diag.h"
#include "platform/linux/socket_tables.h"
#include "privileged/helper_client.h"
#include "privileged/proc_files.h"
#include "util/log.h"

namespace {

using skd::test::DescriptorLoad;
using skd::test::Socket;
using skd::test::UnheldSocket;

// UDP sockets spread over several loopback addresses, as one address has
// fewer ephemeral ports than the largest table needs.
constexpr const char* kUdpAddresses[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};

// A child process holding some TCP connection ends and UDP sockets until it is
// ended; the sockets are spread over several children, as one process may hold
// fewer descriptors than the largest tables need.
class Holder {
public:
    Holder(std::size_t tcp_ends, std::size_t udp, std::size_t first_udp) {
        int ready[2], hold[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return;
        if (pipe2(hold, O_CLOEXEC) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            close(hold[1]);
            hold_sockets(tcp_ends, udp, first_udp);
            char byte = 'y';
            if (write(ready[1], &byte, 1) == 1) (void)!read(hold[0], &byte, 1);
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        m_hold = hold[1];
        char byte = 0;
        (void)!read(ready[0], &byte, 1);
        close(ready[0]);
    }
    ~Holder() {
        if (m_hold >= 0) close(m_hold);
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

private:
    static void hold_sockets(std::size_t tcp_ends, std::size_t udp, std::size_t first_udp) {
        static std::vector<Socket> held;  // lives until _exit
        Socket listener = skd::test::tcp_listener("0.0.0.0");
        for (std::size_t i = 0; i + 2 <= tcp_ends; i += 2) {
            Socket client = skd::test::tcp_connect("127.0.0.2", listener.local_port());
            Socket server(accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client || !server) break;
            held.push_back(std::move(client));
            held.push_back(std::move(server));
        }
        for (std::size_t i = first_udp; i < first_udp + udp; ++i)
            held.push_back(skd::test::bound_socket(SOCK_DGRAM, kUdpAddresses[i % std::size(kUdpAddresses)]));
        held.push_back(std::move(listener));
    }
    pid_t m_pid = -1;
    int m_hold = -1;
};

class SocketPool {
public:
    ~SocketPool() { end_holders(); }
    void resize(std::size_t per_table) {
        if (per_table == m_per_table) return;
        end_holders();
        constexpr std::size_t kPerHolder = 5000;  // of each table
        for (std::size_t done = 0; done < per_table; done += kPerHolder) {
            const std::size_t n = std::min(kPerHolder, per_table - done);
            m_holders.push_back(std::make_unique<Holder>(n, n, done));
        }
        m_per_table = per_table;
    }
    std::size_t size() const { return m_per_table; }

private:
    // Last first: a later child holds copies of the earlier children's pipe ends.
    void end_holders() {
        while (!m_holders.empty()) m_holders.pop_back();
    }
    std::size_t m_per_table = 0;
    std::vector<std::unique_ptr<Holder>> m_holders;
};

SocketPool g_sockets;

// Opens, accepts and closes connections at a steady rate while it lives.
class Churn {
public:
    explicit Churn(int per_second) {
        if (per_second <= 0) return;
        m_listener = skd::test::tcp_listener("127.0.0.5");
        m_thread = std::thread([this, per_second] {
            const auto step = std::chrono::microseconds(1'000'000 / per_second);
            auto next = std::chrono::steady_clock::now();
            while (!m_stop.load()) {
                Socket c = skd::test::tcp_connect("127.0.0.5", m_listener.local_port());
                Socket s(accept4(m_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
                next += step;
                std::this_thread::sleep_until(next);  // paces the load; nothing waits on it
            }
        });
    }
    ~Churn() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

private:
    Socket m_listener;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void count_system(benchmark::State& state) {
    std::size_t processes = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc"))
        if (entry.path().filename().string().find_first_not_of("0123456789") == std::string::npos)
            ++processes;
    state.counters["per_table"] = static_cast<double>(g_sockets.size());
    state.counters["processes"] = static_cast<double>(processes);
}

// The capture helper beside this benchmark's build (bench/ -> the build folder).
std::filesystem::path built_helper() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "skelvardune-helper";
}

// Owners read through the capture helper while it lives, as for a user without rights.
struct ThroughHelper {
    explicit ThroughHelper(bool on) {
        if (on) skd::privileged::use_capture_helper(built_helper());
    }
    ~ThroughHelper() { skd::privileged::use_capture_helper(std::nullopt); }
};

// One refresh: both tables and the owners, as the connection build reads them.
// lost_families counts table reads that failed (logged with their error code);
// longest_ms is the slowest refresh (the owner search's budget is 250 ms).
// helper 1: the owners through the capture helper (here running as root too:
// the figure is the cost of the way, not of the rights).
void BM_RefreshCycle(benchmark::State& state) {
    g_sockets.resize(static_cast<std::size_t>(state.range(0)));
    count_system(state);
    ThroughHelper helper(state.range(2) != 0);
    std::atomic<int> failures{0};
    auto previous = skd::log::set_sink([&](skd::log::Level level, std::string_view, std::string_view) {
        if (level == skd::log::Level::Error) ++failures;
    });
    Churn churn(static_cast<int>(state.range(1)));
    std::size_t rows = 0;
    double longest = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto snapshot = skd::tcp_table_snapshot();
        auto owners = skd::udp_port_owners();
        rows = snapshot.size() + owners.size();
        benchmark::DoNotOptimize(snapshot.data());
        longest = std::max(longest,
                           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    skd::log::set_sink(previous);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["lost_families"] = failures.load();
    state.counters["longest_ms"] = longest * 1e3;
}
BENCHMARK(BM_RefreshCycle)
    ->ArgNames({"sockets", "new_per_s", "helper"})
    ->Args({0, 0, 0})
    ->Args({2000, 0, 0})
    ->Args({10000, 0, 0})
    ->Args({30000, 0, 0})
    ->Args({30000, 0, 1})
    ->Args({30000, 300, 0})
    ->Args({30000, 300, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor: one netlink dump of each table and one descriptor scan for all of them.
void BM_NetlinkDumpAndOneScan(benchmark::State& state) {
    using skd::platform::AddressFamily;
    using skd::platform::sock_diag::Protocol;
    g_sockets.resize(static_cast<std::size_t>(state.range(0)));
    count_system(state);
    for (auto _ : state) {
        std::unordered_set<std::uint64_t> inodes;
        for (auto protocol : {Protocol::Tcp, Protocol::Udp})
            for (auto family : {AddressFamily::Inet, AddressFamily::Inet6})
                for (const auto& e : skd::platform::sock_diag::dump(protocol, family)
                                         .value_or(std::vector<skd::platform::procfs::SocketEntry>{}))
                    if (e.inode) inodes.insert(e.inode);
        benchmark::DoNotOptimize(skd::privileged::procfs::socket_owners(inodes));
    }
}
BENCHMARK(BM_NetlinkDumpAndOneScan)
    ->ArgNames({"sockets"})
    ->Arg(0)
    ->Arg(2000)
    ->Arg(10000)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Refreshes beside many processes with many descriptors and a socket that no
// process holds: each reading's search is cut at its budget, so every refresh
// ends in time and the list goes on updating. longest_ms: the slowest refresh.
void BM_RefreshBesideManyDescriptors(benchmark::State& state) {
    g_sockets.resize(2000);
    DescriptorLoad load(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    UnheldSocket unheld;
    count_system(state);
    ThroughHelper helper(state.range(2) != 0);
    Churn churn(100);
    double longest = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(skd::tcp_table_snapshot().data());
        benchmark::DoNotOptimize(skd::udp_port_owners().size());
        longest = std::max(longest,
                           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["longest_ms"] = longest * 1e3;
}
BENCHMARK(BM_RefreshBesideManyDescriptors)
    ->ArgNames({"processes", "descriptors", "helper"})
    ->Args({150, 19000, 0})
    ->Args({150, 19000, 1})
    ->Iterations(12)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A process holding 26 loopback connections to an address of their own until it
// is ended: 26 rows (the server ends' remote address, 127.0.0.1, is not listed).
class Connections {
public:
    static constexpr const char* kAddress = "127.0.0.26";
    static constexpr int kCount = 26;

    Connections() {
        int ready[2], hold[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(hold[1]);
            static std::vector<Socket> held;  // lives until _exit
            Socket listener = skd::test::tcp_listener(kAddress);
            for (int i = 0; i < kCount; ++i) {
                held.push_back(skd::test::tcp_connect(kAddress, listener.local_port()));
                held.emplace_back(accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
            }
            char byte = 'y';
            if (write(ready[1], &byte, 1) == 1) (void)!read(hold[0], &byte, 1);
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        m_hold = hold[1];
        char byte = 0;
        (void)!read(ready[0], &byte, 1);
        close(ready[0]);
    }
    ~Connections() {
        close(m_hold);
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    }
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // Of this snapshot's rows of the connections, how many name no owner (not
    // found yet, or PID 0 where that meant the same), and how many there are.
    static std::pair<int, int> unowned(const std::vector<skd::TcpRow>& rows) {
        constexpr std::uint32_t kNotYetKnown = 0xFFFFFFFFu;
        int ours = 0, without = 0;
        for (const auto& row : rows)
            if (row.remote_ip == kAddress) {
                ++ours;
                without += row.pid == 0 || row.pid == kNotYetKnown;
            }
        return {without, ours};
    }

private:
    pid_t m_pid = -1;
    int m_hold = -1;
};

// A fresh start's owners beside another user's many descriptors: 26 connections
// whose process started before 150 processes of another user (nobody) holding
// 19,000 descriptors each. refreshes: refreshes, one after another, until every
// row of the connections names its owner (at most 60 are made); longest_ms: the
// slowest of them (the owner search's budget is 250 ms).
void BM_OwnersBesideNewerDescriptorLoad(benchmark::State& state) {
    ThroughHelper helper(state.range(2) != 0);
    double refreshes = 0, longest = 0;
    for (auto _ : state) {
        Connections connections;
        DescriptorLoad load(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 65534);
        for (int made = 1; made <= 60; ++made) {
            const auto start = std::chrono::steady_clock::now();
            const auto rows = skd::tcp_table_snapshot();
            benchmark::DoNotOptimize(skd::udp_port_owners().size());
            longest = std::max(
                longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            const auto [without, ours] = Connections::unowned(rows);
            if (ours > 0 && without == 0) {
                refreshes += made;
                break;
            }
            if (made == 60) refreshes += 61;  // never: counted as one more than made
        }
    }
    state.counters["refreshes"] = benchmark::Counter(refreshes, benchmark::Counter::kAvgIterations);
    state.counters["longest_ms"] = longest * 1e3;
}
BENCHMARK(BM_OwnersBesideNewerDescriptorLoad)
    ->ArgNames({"processes", "descriptors", "helper"})
    ->Args({150, 19000, 0})
    ->Args({150, 19000, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
