// The owner of a DNS message's local port while the capture is busy: a burst
// of DNS on ports no socket holds runs while a child process resolves a name
// the way glibc does, through a socket that lives only for one look-up.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>

#include <memory>

#include "analysis/process.h"
#include "live_capture.h"

namespace skd::test::live {
namespace {

// A child process that asks the way glibc's resolver does: a fresh UDP socket,
// one query to 10.203.0.2:53, the answer, then the socket closed and gone.
pid_t resolver_child(const Bytes& query) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    timeval patience{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    auto server = address("10.203.0.2", 53);
    std::uint8_t answer[512];
    bool answered = sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&server),
                           sizeof server) == static_cast<ssize_t>(query.size()) &&
                    recv(fd, answer, sizeof answer, 0) > 0;
    close(fd);
    _exit(answered ? 0 : 1);
}

// Replies from port 53 to local ports no socket holds: DNS the log does not keep
// (question type 65), whose owners must all be looked for. Sent in rounds of 64
// as fast as the capture takes them (a round waits until the capture has counted
// the one before), so no frame is lost to a full capture buffer.
class UnknownPortBurst {
public:
    UnknownPortBurst(int from_fd, const AppState& state)
        : m_thread([this, from_fd, &state] {
              const Bytes reply = test::concat({test::dns_header(0x8180, 1, 0, 0, 0),
                                                test::question(test::dns_name("burst.skd.test"), 65)});
              const std::uint64_t frame_bytes = 28 + reply.size();
              std::uint64_t expected = state.bytes_in.load();
              for (std::uint16_t n = 0; !m_stop.load();) {
                  for (int i = 0; i < 64; ++i, n = static_cast<std::uint16_t>((n + 1) % 1000)) {
                      auto to = address("10.203.0.1", static_cast<std::uint16_t>(61000 + n));
                      if (sendto(from_fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&to),
                                 sizeof to) > 0) {
                          m_sent.fetch_add(1);
                          expected += frame_bytes;
                      }
                  }
                  while (state.bytes_in.load() < expected && !m_stop.load()) std::this_thread::yield();
                  expected =
                      std::max(expected, state.bytes_in.load());  // ICMP errors and the test's own frames
              }
          }) {}
    ~UnknownPortBurst() {
        m_stop = true;
        m_thread.join();
    }
    std::uint64_t sent() const { return m_sent.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_sent{0};
    std::thread m_thread;
};

TEST_P(LiveCapture, TheUdpOwnerOfADnsPortIsFoundWhileABurstRuns) {
    int dns_server = netns->in_peer<int>([] { return bound_socket(SOCK_DGRAM, "10.203.0.2", 53); });
    timeval patience{10, 0};
    setsockopt(dns_server, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    // Declared before the burst, so closed only once the burst that sends from it has ended.
    std::unique_ptr<int, void (*)(int*)> close_server(&dns_server, [](int* fd) { close(*fd); });
    start("va", false);
    ASSERT_TRUE(logs.wait_for("Capture started on va (promiscuous: false)", 1, kDeadline));
    UnknownPortBurst burst(dns_server, *state);
    ASSERT_TRUE(eventually([&] { return burst.sent() > 1000; })) << "the burst does not run";

    const Bytes query = dns_query("child.skd.test");
    const pid_t child = resolver_child(query);
    ASSERT_GT(child, 0);
    auto asker = receive_from(dns_server, query.size());
    ASSERT_TRUE(asker);
    const auto child_info = process_info(static_cast<std::uint32_t>(child));
    ASSERT_TRUE(child_info);
    // A resolver's answer takes its time on a real network; here it comes once the
    // query is in the log, whatever the owner found for it.
    const auto logged = [&](bool with_answers) {
        auto log = state->dns_log.lock();
        return std::any_of(log->begin(), log->end(), [&](const DnsEntry& e) {
            return e.domain == "child.skd.test" && e.responseIps.empty() != with_answers;
        });
    };
    ASSERT_TRUE(eventually([&] { return logged(false); })) << "query not logged";
    ASSERT_TRUE(reply(dns_server, *asker, dns_answer(query)));
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child got no answer";
    ASSERT_TRUE(eventually([&] { return logged(true); })) << "answer not logged";

    std::vector<DnsEntry> entries;
    for (const auto& e : state->dns_log.copy())
        if (e.domain == "child.skd.test") entries.push_back(e);
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& e : entries) {
        EXPECT_EQ(e.pid, static_cast<std::uint32_t>(child)) << (e.responseIps.empty() ? "query" : "answer");
        EXPECT_EQ(e.process, child_info->name);
    }
}

// A resolver of another user (nobody) whose sockets live 2 ms each, as a near
// resolver's do: each sends a query and closes 2 ms later, unanswered, until the
// test closes the write end of `stop`. Its descriptors are another user's: through the capture
// helper the program asks the helper for their owner.
pid_t short_socket_resolver(const int (&stop)[2]) {
    // Made before the fork: the child of a threaded process must not allocate.
    const Bytes query = dns_query("s.short.skd.test");
    const auto server = address("10.203.0.2", 53);
    pid_t pid = fork();
    if (pid != 0) return pid;
    close(stop[1]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    pollfd stopped{stop[0], POLLIN, 0};
    for (;;) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        (void)!sendto(fd, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&server),
                      sizeof server);
        const int ended = poll(&stopped, 1, 2);  // the socket's life: 2 ms, or until the test ends
        close(fd);
        if (ended != 0) _exit(0);
    }
}

TEST_P(LiveCapture, AnotherUsersTwoMillisecondSocketsAreNamed) {
    int dns_server = netns->in_peer<int>([] { return bound_socket(SOCK_DGRAM, "10.203.0.2", 53); });
    std::unique_ptr<int, void (*)(int*)> close_server(&dns_server, [](int* fd) { close(*fd); });
    start("va", false);
    ASSERT_TRUE(logs.wait_for("Capture started on va (promiscuous: false)", 1, kDeadline));
    int stop[2];
    ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
    const pid_t child = short_socket_resolver(stop);
    close(stop[0]);
    ASSERT_GT(child, 0);
    const auto resolver_queries = [&] {
        std::vector<DnsEntry> entries;
        for (const auto& e : state->dns_log.copy())
            if (e.domain == "s.short.skd.test") entries.push_back(e);
        return entries;
    };
    // Most sockets close before their frame reaches the program (all the more in
    // a sanitizer build): one named is the proof, however many tries it takes.
    const auto until = std::chrono::steady_clock::now() + 60s;
    const auto named_yet = [&] {
        const auto entries = resolver_queries();
        return std::ranges::any_of(
            entries, [&](const DnsEntry& e) { return e.pid == static_cast<std::uint32_t>(child); });
    };
    bool named = named_yet();
    while (!named && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
        named = named_yet();
    }
    close(stop[1]);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the resolver could not become nobody";
    EXPECT_TRUE(named) << "no query of " << resolver_queries().size() << " named its resolver";
    // None is taken for another process's, the worker's own readings among them.
    for (const auto& e : resolver_queries())
        EXPECT_TRUE(e.pid == 0 || e.pid == static_cast<std::uint32_t>(child)) << e.domain << " " << e.pid;
}

// A child process that binds a UDP socket to `port` (0: any), writes the port to
// the pipe `told`, sends `query` from it to 10.203.0.2:53, and again for each
// byte the pipe `again` brings, until the test closes that pipe's write end.
pid_t query_holder(std::uint16_t port, const Bytes& query, const int (&told)[2], const int (&again)[2]) {
    const auto server = address("10.203.0.2", 53);
    const auto local = address("10.203.0.1", port);
    pid_t pid = fork();
    if (pid != 0) return pid;
    close(again[1]);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        _exit(1);
    const std::uint16_t got = ntohs(bound.sin_port);
    if (write(told[1], &got, sizeof got) != sizeof got) _exit(1);
    char byte = 0;
    do {
        (void)!sendto(fd, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&server),
                      sizeof server);
    } while (read(again[0], &byte, 1) > 0);
    _exit(0);
}

// One process's socket on a port, then, once it has closed, another process's on
// the same port: a query from each is named after the process that sent it,
// never after the other. (A search cut short by a busy machine leaves a query
// without owner; the process then asks again.)
TEST_P(LiveCapture, APortReusedByAnotherProcessGetsTheNewOwner) {
    int dns_server = netns->in_peer<int>([] { return bound_socket(SOCK_DGRAM, "10.203.0.2", 53); });
    std::unique_ptr<int, void (*)(int*)> close_server(&dns_server, [](int* fd) { close(*fd); });
    start("va", false);
    ASSERT_TRUE(logs.wait_for("Capture started on va (promiscuous: false)", 1, kDeadline));
    const auto owners_of = [&](const std::string& domain) {
        std::vector<std::uint32_t> pids;
        for (const auto& e : state->dns_log.copy())
            if (e.domain == domain) pids.push_back(e.pid);
        return pids;
    };
    std::uint16_t port = 0;
    for (const char* domain : {"first.reuse.skd.test", "second.reuse.skd.test"}) {
        int told[2], again[2];
        ASSERT_EQ(pipe2(told, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(again, O_CLOEXEC), 0);
        const pid_t child = query_holder(port, dns_query(domain), told, again);
        close(told[1]);
        close(again[0]);
        ASSERT_GT(child, 0);
        std::uint16_t bound = 0;
        const bool got_port = read(told[0], &bound, sizeof bound) == sizeof bound;
        close(told[0]);
        if (got_port && port == 0) port = bound;
        const auto named = [&] {
            return std::ranges::count(owners_of(domain), static_cast<std::uint32_t>(child));
        };
        bool found = false;
        for (std::size_t asked = 1; got_port && !found && asked <= 20; ++asked) {
            if (!eventually([&] { return owners_of(domain).size() >= asked; })) break;
            found = named() > 0;
            if (!found) (void)!write(again[1], "q", 1);
        }
        close(again[1]);  // the socket closes with the child
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(got_port) << domain << ": the child could not bind port " << port;
        EXPECT_EQ(bound, port);
        EXPECT_TRUE(found) << domain << " never named its sender";
        for (std::uint32_t pid : owners_of(domain))
            EXPECT_TRUE(pid == 0 || pid == static_cast<std::uint32_t>(child)) << domain << " named " << pid;
    }
}

}  // namespace
}  // namespace skd::test::live
