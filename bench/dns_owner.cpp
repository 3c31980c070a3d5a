// The capture thread's side of naming DNS owners, against this machine's real
// socket tables and processes: DNS frames paced at a fixed rate, most of them
// for local ports that no socket holds (a burst the owner look-up cannot
// answer from its map), some from short-lived sockets of this process that are
// open only between their query and their answer, as a resolver's are.
//
// Figures: busy_pct, the share of wall time spent inside handle_packet;
// longest_ms, the longest single frame; behind, frames fed late because the
// thread could not keep pace; found_pct, the short-lived sockets' queries whose
// log entry names this process; worker_cpu_pct, the CPU time of the other
// threads (the owner look-up's) per wall second.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "../tests/support/loopback_sockets.h"
#include "capture/capture_thread.h"
#include "capture/frame_decoder.h"
#include "capture/os_tables.h"
#include "platform/ip_helper.h"
#include "privileged/helper_client.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

const skd::LocalAddresses kLocal({"192.168.1.20"});

void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

// A query (or, with `answer`, its response with one A record) for <label>.example.net.
// Question type 65 is one the log does not take: the frame costs its owner
// look-up but leaves no entry.
Bytes dns_message(const std::string& label, bool answer, std::uint8_t type = 1) {
    Bytes m = {0x12, 0x34, static_cast<std::uint8_t>(answer ? 0x81 : 0x01), 0x80, 0,
               1,    0,    static_cast<std::uint8_t>(answer ? 1 : 0),       0,    0,
               0,    0};
    m.push_back(static_cast<std::uint8_t>(label.size()));
    m.insert(m.end(), label.begin(), label.end());
    for (const char* part : {"example", "net"}) {
        m.push_back(static_cast<std::uint8_t>(std::strlen(part)));
        m.insert(m.end(), part, part + std::strlen(part));
    }
    m.insert(m.end(), {0, 0, type, 0, 1});
    if (answer) m.insert(m.end(), {0xC0, 12, 0, 1, 0, 1, 0, 0, 1, 0x2C, 0, 4, 93, 184, 216, 34});
    return m;
}

// IPv4/UDP between 192.168.1.20:<local_port> and 192.168.1.1:53.
Bytes dns_frame(std::uint16_t local_port, bool outgoing, const Bytes& message) {
    Bytes b(12, 0x02);
    put16(b, 0x0800);
    b.insert(b.end(), {0x45, 0});
    put16(b, static_cast<unsigned>(28 + message.size()));
    b.insert(b.end(), {0, 0, 0x40, 0, 64, 17, 0, 0});
    const std::uint8_t local[] = {192, 168, 1, 20}, remote[] = {192, 168, 1, 1};
    b.insert(b.end(), outgoing ? local : remote, (outgoing ? local : remote) + 4);
    b.insert(b.end(), outgoing ? remote : local, (outgoing ? remote : local) + 4);
    put16(b, outgoing ? local_port : 53);
    put16(b, outgoing ? 53 : local_port);
    put16(b, static_cast<unsigned>(8 + message.size()));
    put16(b, 0);
    b.insert(b.end(), message.begin(), message.end());
    return b;
}

// A UDP socket of this process on an ephemeral port, closed when the object ends.
class ShortLivedSocket {
public:
    ShortLivedSocket() : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~ShortLivedSocket() { close(m_fd); }
    ShortLivedSocket(const ShortLivedSocket&) = delete;
    ShortLivedSocket& operator=(const ShortLivedSocket&) = delete;
    std::uint16_t port() const { return m_port; }
    int fd() const { return m_fd; }

private:
    int m_fd;
    std::uint16_t m_port = 0;
};

// CPU time of the process or of the calling thread, in seconds.
double cpu_seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

constexpr int kFramesPerSecond = 20000;
constexpr auto kFrameGap = std::chrono::nanoseconds(1'000'000'000 / kFramesPerSecond);
// Unknown ports cycle through a range no socket of this machine holds in practice.
constexpr std::uint16_t kUnknownPortBase = 61000;
constexpr int kUnknownPorts = 4000;

// One second of DNS frames at 20,000 a second; every `socket_every` frames a
// socket opens, its query is fed, and `socket_life` frames later its answer,
// after which it closes. socket_every 0: no sockets.
void run_paced(benchmark::State& state, int socket_every, int socket_life) {
    auto app = std::make_shared<skd::AppState>();
    // As the connection build does each cycle: one whole reading of the tables,
    // which names the processes holding sockets (this one holds one).
    ShortLivedSocket resident;
    skd::udp_port_owners();
    auto dns_owners = std::make_unique<skd::DnsOwnerWorker>(*app, skd::system_process_sources());
    dns_owners->start();
    const auto feed = [&](const Bytes& frame) { skd::handle_packet(frame, *app, kLocal, *dns_owners); };

    std::vector<Bytes> burst;
    for (int i = 0; i < kUnknownPorts; ++i)
        burst.push_back(dns_frame(static_cast<std::uint16_t>(kUnknownPortBase + i), false,
                                  dns_message("burst" + std::to_string(i), false, 65)));
    double busy_s = 0, longest_s = 0;
    std::int64_t behind = 0, sockets = 0, frames = 0;
    const double process_cpu_before = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double thread_cpu_before = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    for (auto _ : state) {
        std::unique_ptr<ShortLivedSocket> open;
        auto due = Clock::now();
        for (int n = 0; n < kFramesPerSecond; ++n, due += kFrameGap) {
            if (Clock::now() > due + kFrameGap) ++behind;
            while (Clock::now() < due) {
            }
            Bytes frame;
            if (socket_every && n % socket_every == 0) {
                open = std::make_unique<ShortLivedSocket>();
                frame =
                    dns_frame(open->port(), true, dns_message("short" + std::to_string(sockets++), false));
            } else if (open && n % socket_every == socket_life) {
                frame =
                    dns_frame(open->port(), false, dns_message("short" + std::to_string(sockets - 1), true));
                open.reset();
            }
            const Bytes& fed = frame.empty() ? burst[static_cast<std::size_t>(n % kUnknownPorts)] : frame;
            auto start = Clock::now();
            feed(fed);
            double spent = std::chrono::duration<double>(Clock::now() - start).count();
            busy_s += spent;
            longest_s = std::max(longest_s, spent);
            ++frames;
        }
        state.SetIterationTime(busy_s);
    }
    state.counters["readings"] = static_cast<double>(dns_owners->readings());
    dns_owners.reset();  // logs what still waits
    std::int64_t found = 0;
    for (const auto& entry : app->dns_log.copy())
        if (entry.domain.starts_with("short") && entry.type == "A" && entry.responseIps.empty() &&
            entry.pid == static_cast<std::uint32_t>(getpid()))
            ++found;
    const double other_cpu = (cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_cpu_before) -
                             (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - thread_cpu_before);
    state.counters["busy_pct"] = 100.0 * busy_s / static_cast<double>(state.iterations());
    state.counters["worker_cpu_pct"] = 100.0 * other_cpu / static_cast<double>(state.iterations());
    state.counters["longest_ms"] = longest_s * 1000;
    state.counters["behind"] = static_cast<double>(behind);
    if (sockets)
        state.counters["found_pct"] = 100.0 * static_cast<double>(found) / static_cast<double>(sockets);
    state.SetItemsProcessed(frames);
}

// Only the burst: every frame is a port the map cannot answer.
void BM_UnknownPortBurst(benchmark::State& state) { run_paced(state, 0, 0); }
BENCHMARK(BM_UnknownPortBurst)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The burst with a short-lived socket every 5 ms, open for `life` frames of 50 us
// (40: 2 ms, a near resolver's round trip; 10: 0.5 ms).
void BM_ShortLivedSocketsInBurst(benchmark::State& state) {
    run_paced(state, 100, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_ShortLivedSocketsInBurst)
    ->ArgNames({"life"})
    ->Arg(40)
    ->Arg(10)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The capture helper beside this benchmark's build, used while this lives (none: in-process).
struct ThroughHelper {
    explicit ThroughHelper(bool on) {
        if (on)
            skd::privileged::use_capture_helper(
                std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
                "skelvardune-helper");
    }
    ~ThroughHelper() { skd::privileged::use_capture_helper(std::nullopt); }
    ThroughHelper(const ThroughHelper&) = delete;
    ThroughHelper& operator=(const ThroughHelper&) = delete;
};

// One look-up of the owner of a port, as the worker makes it: of a socket the
// last whole reading knows (the kernel's rows and, through the helper, its round
// trip), and of one opened since (a descriptor search besides). Arguments: port
// by port (1) or out of the whole table (0); through the helper (1) or not.
void owners_of_one_port(benchmark::State& state, bool new_socket) {
    const bool port_by_port = state.range(0) != 0;
    ThroughHelper helper(state.range(1) != 0);
    ShortLivedSocket resident;
    skd::udp_port_owners();
    std::size_t found = 0;
    for (auto _ : state) {
        std::unique_ptr<ShortLivedSocket> fresh;
        if (new_socket) fresh = std::make_unique<ShortLivedSocket>();
        const std::uint16_t ports[] = {(fresh ? *fresh : resident).port()};
        const auto owners = port_by_port ? skd::platform::udp_owners_of_few_ports(ports)
                                         : skd::platform::udp_owners_of_ports(ports);
        found += owners.at(ports[0]) == static_cast<std::uint32_t>(getpid());
    }
    state.counters["found_pct"] =
        100.0 * static_cast<double>(found) / static_cast<double>(state.iterations());
}

void BM_OwnerOfAKnownSocket(benchmark::State& state) { owners_of_one_port(state, false); }
BENCHMARK(BM_OwnerOfAKnownSocket)
    ->ArgNames({"port_by_port", "helper"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void BM_OwnerOfANewSocket(benchmark::State& state) { owners_of_one_port(state, true); }
BENCHMARK(BM_OwnerOfANewSocket)
    ->ArgNames({"port_by_port", "helper"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// A resolver of another user (nobody): a child process that, for each byte it
// is sent, opens a UDP socket, answers its port, holds it `life` and closes it.
class Resolver {
public:
    // With `server`, each socket sends a query for live<n>.example.net there first.
    explicit Resolver(std::chrono::microseconds life, std::optional<sockaddr_in> server = std::nullopt) {
        int ask[2], answer[2];
        if (pipe2(ask, O_CLOEXEC) != 0 || pipe2(answer, O_CLOEXEC) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(ask[1]);
            close(answer[0]);
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
            char byte;
            for (int n = 0; read(ask[0], &byte, 1) == 1; ++n) {
                ShortLivedSocket socket;
                const std::uint16_t port = socket.port();
                if (server) {
                    const Bytes query = dns_message("live" + std::to_string(n), false);
                    (void)!sendto(socket.fd(), query.data(), query.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&*server), sizeof *server);
                }
                if (write(answer[1], &port, sizeof port) != sizeof port) break;
                std::this_thread::sleep_for(life);  // the resolver's round trip; nothing waits on it here
            }
            _exit(0);
        }
        close(ask[0]);
        close(answer[1]);
        m_ask = ask[1];
        m_answer = answer[0];
    }
    ~Resolver() {
        close(m_ask);
        close(m_answer);
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    }
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    // The port of a socket just opened.
    std::uint16_t open_socket() {
        char byte = 'q';
        std::uint16_t port = 0;
        if (write(m_ask, &byte, 1) != 1 || read(m_answer, &port, sizeof port) != sizeof port) return 0;
        return port;
    }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(m_pid); }

private:
    pid_t m_pid = -1;
    int m_ask = -1;
    int m_answer = -1;
};

// When each port's query was decoded and when its owner reading began and
// ended, taken by sources wrapped around the system's: where a query's wait goes.
class LookUpTimes {
public:
    explicit LookUpTimes(const skd::ProcessSources& inner) : m_sources(inner) {
        m_sources.udp_owners_of_few_ports = timed(inner.udp_owners_of_few_ports);
        m_sources.udp_owners_of_ports = timed(inner.udp_owners_of_ports);
    }
    const skd::ProcessSources& sources() const { return m_sources; }
    void decoded(std::uint16_t port) {
        std::lock_guard guard(m_lock);
        m_decoded[port] = Clock::now();
    }
    // Median and 90th percentile, in milliseconds, of the wait from decoding to
    // the reading's start, and of the reading itself.
    void report(benchmark::State& state) {
        std::lock_guard guard(m_lock);
        put(state, "wait", m_waits);
        put(state, "read", m_reads);
    }

private:
    using Read =
        std::function<std::unordered_map<std::uint16_t, std::uint32_t>(std::span<const std::uint16_t>)>;
    Read timed(Read inner) {
        return [this, inner](std::span<const std::uint16_t> ports) {
            const auto start = Clock::now();
            auto found = inner(ports);
            const auto end = Clock::now();
            std::lock_guard guard(m_lock);
            for (std::uint16_t port : ports)
                if (auto decoded = m_decoded.find(port); decoded != m_decoded.end()) {
                    m_waits.push_back(ms(start - decoded->second));
                    m_reads.push_back(ms(end - start));
                    m_decoded.erase(decoded);
                }
            return found;
        };
    }
    static double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
    static void put(benchmark::State& state, const std::string& name, std::vector<double> values) {
        if (values.empty()) return;
        std::ranges::sort(values);
        state.counters[name + "_p50_ms"] = values[values.size() / 2];
        state.counters[name + "_p90_ms"] = values[values.size() * 9 / 10];
    }

    skd::ProcessSources m_sources;
    std::mutex m_lock;  // guards the rest
    std::unordered_map<std::uint16_t, Clock::time_point> m_decoded;
    std::vector<double> m_waits, m_reads;
};

// The resolver benchmarks' runs: 50 and 200 queries a second, in-process and
// through the helper, once each, timed by the wall clock.
void resolver_runs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"qps", "helper"})
        ->Args({50, 0})
        ->Args({50, 1})
        ->Args({200, 0})
        ->Args({200, 1})
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

// Queries from another user's resolver sockets that live 2 ms, at `qps`, for two
// seconds; each query frame is decoded as soon as its socket is open (as a
// capture would see it). helper 1: the owners come through the capture helper,
// as for a program without rights (here the helper runs as root too: the figure
// is the cost of the way, not of the rights). found_pct: queries logged with the
// resolver's PID; worker_cpu_pct: CPU of the owner look-up per wall second;
// wait_*: from the frame's decoding to its port's reading (the worker's wake-up
// and any wait for the next whole reading); read_*: the reading (the kernel's
// rows, the helper's round trip and its descriptor search).
void BM_AnotherUsersResolver(benchmark::State& state) {
    const auto qps = static_cast<int>(state.range(0));
    ThroughHelper helper(state.range(1) != 0);
    auto app = std::make_shared<skd::AppState>();
    Resolver resolver(std::chrono::milliseconds(2));
    skd::udp_port_owners();  // the connection build's whole reading, which knows the resolver
    LookUpTimes times(skd::system_process_sources());
    auto dns_owners = std::make_unique<skd::DnsOwnerWorker>(*app, times.sources());
    dns_owners->start();
    const double process_cpu_before = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double thread_cpu_before = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
    int queries = 0;
    const auto gap = std::chrono::nanoseconds(1'000'000'000 / qps);
    const auto started = Clock::now();
    for (auto _ : state) {
        auto due = Clock::now();
        for (int n = 0; n < 2 * qps; ++n, due += gap) {
            std::this_thread::sleep_until(due);  // paces the queries; nothing waits on it
            const std::uint16_t port = resolver.open_socket();
            times.decoded(port);
            skd::handle_packet(
                dns_frame(port, true, dns_message("resolved" + std::to_string(queries++), false)), *app,
                kLocal, *dns_owners);
        }
    }
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    dns_owners.reset();
    const double worker_cpu = (cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_cpu_before) -
                              (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - thread_cpu_before);
    std::int64_t found = 0;
    for (const auto& entry : app->dns_log.copy())
        found += entry.domain.starts_with("resolved") && entry.pid == resolver.pid();
    state.counters["found_pct"] = 100.0 * static_cast<double>(found) / std::max(1, queries);
    state.counters["worker_cpu_pct"] = 100.0 * worker_cpu / wall;
    times.report(state);
}
BENCHMARK(BM_AnotherUsersResolver)->Apply(resolver_runs);

// The same resolver seen through a real capture on the loopback interface of a
// network namespace of this benchmark's own: each socket sends its query to
// 127.0.0.2:53 and lives 2 ms; the capture (in-process, or through the helper
// with helper 1, which then also finds the owners) delivers the frame from the
// block ring to the decoder. wait_*: from the query's send to its port's reading,
// so beside the figures of BM_AnotherUsersResolver it shows what the ring's
// delivery adds. Moves the process's main thread into the namespace: run last.
void BM_ResolverThroughTheCapture(benchmark::State& state) {
    static const std::string network = skd::test::enter_private_network();
    if (!network.empty()) return state.SkipWithError(network.c_str());
    const auto qps = static_cast<int>(state.range(0));
    const bool through_helper = state.range(1) != 0;
    ThroughHelper helper(through_helper);
    skd::test::Socket sink = skd::test::bound_socket(SOCK_DGRAM, "127.0.0.2", 53);
    if (!sink) return state.SkipWithError("cannot bind 127.0.0.2:53");
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(53);
    inet_pton(AF_INET, "127.0.0.2", &server.sin_addr);
    Resolver resolver(std::chrono::milliseconds(2), server);
    auto app = std::make_shared<skd::AppState>();
    app->capturing.set(true);
    skd::StopFlag stop = std::make_shared<std::atomic<bool>>(false);
    LookUpTimes times(skd::system_process_sources());
    std::promise<std::optional<std::string>> opened;
    std::thread capture([&] {
        skd::run_capture("lo", false, *app, stop, times.sources(),
                         through_helper ? skd::helper_capture_opener(*skd::privileged::capture_helper())
                                        : skd::libpcap_opener(),
                         [&](std::optional<std::string> error) { opened.set_value(std::move(error)); });
    });
    if (auto error = opened.get_future().get()) {
        stop->store(true);
        capture.join();
        return state.SkipWithError(error->c_str());
    }
    int queries = 0;
    const auto gap = std::chrono::nanoseconds(1'000'000'000 / qps);
    for (auto _ : state) {
        auto due = Clock::now();
        for (int n = 0; n < 2 * qps; ++n, due += gap) {
            std::this_thread::sleep_until(due);  // paces the queries; nothing waits on it
            times.decoded(resolver.open_socket());
            ++queries;
        }
    }
    // The last frames reach the log within a few block time-outs.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // lets the ring hand over its last block
    stop->store(true);
    capture.join();  // the capture's worker logs what waits before the thread ends
    std::int64_t found = 0;
    for (const auto& entry : app->dns_log.copy())
        found += entry.domain.starts_with("live") && entry.pid == resolver.pid();
    state.counters["found_pct"] = 100.0 * static_cast<double>(found) / std::max(1, queries);
    state.counters["ring_timeout_ms"] = skd::kRingTimeoutMs;
    times.report(state);
}
BENCHMARK(BM_ResolverThroughTheCapture)->Apply(resolver_runs);

}  // namespace
