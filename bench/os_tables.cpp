// Cost of one cycle's table reads (TCP snapshot + UDP port owners) as the
// number of open sockets in this process and the number of other processes grow.
// Arguments: sockets held by this process (TCP connection ends, plus one UDP
// socket per ten), idle processes started beside it.
#include "capture/os_tables.h"

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <vector>

#include "../tests/support/loopback_sockets.h"

extern char** environ;

namespace {

using skd::test::Socket;

class SocketPool {
public:
    void resize(std::size_t tcp_ends) {
        if (!m_listener) {
            raise_descriptor_limit();
            m_listener = skd::test::tcp_listener("0.0.0.0");
        }
        while (m_tcp.size() + 2 <= tcp_ends) {
            Socket client = skd::test::tcp_connect("127.0.0.2", m_listener.local_port());
            Socket server(accept4(m_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client || !server) break;
            m_tcp.push_back(std::move(client));
            m_tcp.push_back(std::move(server));
        }
        while (m_tcp.size() > tcp_ends) m_tcp.pop_back();
        m_udp.resize(std::min(m_udp.size(), tcp_ends / 10));
        while (m_udp.size() < tcp_ends / 10)
            m_udp.push_back(skd::test::bound_socket(SOCK_DGRAM, "127.0.0.1"));
    }
    std::size_t size() const { return m_tcp.size() + m_udp.size(); }

private:
    static void raise_descriptor_limit() {
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
            limit.rlim_cur = limit.rlim_max;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
    }
    Socket m_listener;
    std::vector<Socket> m_tcp;
    std::vector<Socket> m_udp;
};

// Idle children ("sleep"), ended by their PIDs.
class IdleProcesses {
public:
    ~IdleProcesses() { resize(0); }
    void resize(std::size_t count) {
        while (m_pids.size() < count) {
            char program[] = "sleep";
            char seconds[] = "3600";
            char* argv[] = {program, seconds, nullptr};
            pid_t pid = 0;
            if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) break;
            m_pids.push_back(pid);
        }
        while (m_pids.size() > count) {
            kill(m_pids.back(), SIGKILL);
            waitpid(m_pids.back(), nullptr, 0);
            m_pids.pop_back();
        }
    }

private:
    std::vector<pid_t> m_pids;
};

SocketPool g_sockets;
IdleProcesses g_processes;

void count_system(benchmark::State& state) {
    std::size_t processes = 0, descriptors = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        ++processes;
        std::error_code error;
        for (std::filesystem::directory_iterator fd(entry.path() / "fd", error), end; !error && fd != end;
             fd.increment(error))
            ++descriptors;
    }
    state.counters["own_sockets"] = static_cast<double>(g_sockets.size());
    state.counters["processes"] = static_cast<double>(processes);
    state.counters["descriptors"] = static_cast<double>(descriptors);
}

void prepare(benchmark::State& state) {
    g_sockets.resize(static_cast<std::size_t>(state.range(0)));
    g_processes.resize(static_cast<std::size_t>(state.range(1)));
    count_system(state);
}

void BM_TcpSnapshotAndUdpOwners(benchmark::State& state) {
    prepare(state);
    std::size_t rows = 0;
    for (auto _ : state) {
        auto snapshot = skd::tcp_table_snapshot();
        auto owners = skd::udp_port_owners();
        rows = snapshot.size() + owners.size();
        benchmark::DoNotOptimize(snapshot.data());
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_TcpSnapshotAndUdpOwners)
    ->ArgNames({"sockets", "idle_procs"})
    ->Args({0, 0})
    ->Args({500, 0})
    ->Args({1000, 0})
    ->Args({2000, 0})
    ->Args({4000, 0})
    ->Args({2000, 250})
    ->Args({2000, 1000})
    ->Unit(benchmark::kMillisecond);

void BM_TcpSnapshot(benchmark::State& state) {
    prepare(state);
    for (auto _ : state) benchmark::DoNotOptimize(skd::tcp_table_snapshot());
}
BENCHMARK(BM_TcpSnapshot)
    ->ArgNames({"sockets", "idle_procs"})
    ->Args({2000, 0})
    ->Unit(benchmark::kMillisecond);

void BM_UdpPortOwners(benchmark::State& state) {
    prepare(state);
    for (auto _ : state) benchmark::DoNotOptimize(skd::udp_port_owners());
}
BENCHMARK(BM_UdpPortOwners)
    ->ArgNames({"sockets", "idle_procs"})
    ->Args({2000, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
