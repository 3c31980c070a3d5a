#pragma once
// Two network namespaces of the test's own, joined by a veth pair:
//   <prefix>-a: va 10.203.0.1/24   (the capture side: the test's main thread joins it)
//   <prefix>-b: vb 10.203.0.2/24   (the peer: its sockets are made on a helper thread)
// IPv6 is switched off on both ends so that no neighbour discovery adds to the
// totals. Both namespaces are deleted when the object ends, also after a failure.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace skd::test {

// CAP_NET_ADMIN (12), CAP_NET_RAW (13), CAP_SYS_ADMIN (21) in the effective set.
inline bool has_namespace_rights() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) != 0) continue;
        unsigned long long caps = std::stoull(line.substr(7), nullptr, 16);
        unsigned long long need = (1ull << 12) | (1ull << 13) | (1ull << 21);
        return (caps & need) == need;
    }
    return false;
}

class NetnsPair {
public:
    explicit NetnsPair(std::string prefix) : m_a(prefix + "-a"), m_b(prefix + "-b") {
        remove();
        run("ip netns add " + m_a);
        run("ip netns add " + m_b);
        run("ip -n " + m_a + " link add va type veth peer name vb netns " + m_b);
        for (const auto& [ns, dev, address] :
             {std::tuple{m_a, "va", "10.203.0.1/24"}, std::tuple{m_b, "vb", "10.203.0.2/24"}}) {
            run("ip netns exec " + ns + " sysctl -qw net.ipv6.conf." + dev + ".disable_ipv6=1");
            run("ip -n " + ns + " addr add " + address + " dev " + dev);
            run("ip -n " + ns + " link set " + dev + " up");
            run("ip -n " + ns + " link set lo up");
        }
    }
    ~NetnsPair() {
        if (m_saved >= 0) {
            setns(m_saved, CLONE_NEWNET);
            close(m_saved);
        }
        remove();
    }
    NetnsPair(const NetnsPair&) = delete;
    NetnsPair& operator=(const NetnsPair&) = delete;

    // Moves the calling thread into the capture side; threads it starts later
    // are born there. The destructor moves it back.
    void enter_capture_side() {
        m_saved = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        join(m_a);
    }

    // Runs `make` on a helper thread inside the peer namespace: sockets made
    // there stay in it, whichever thread uses them afterwards.
    template <typename T>
    T in_peer(const std::function<T()>& make) {
        T result{};
        std::thread([&] {
            join(m_b);
            result = make();
        }).join();
        return result;
    }

private:
    static void run(const std::string& command) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
            throw std::runtime_error("command failed: " + command);
    }
    static void join(const std::string& ns) {
        int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter " + ns);
        close(fd);
    }
    void remove() {
        // Absent namespaces are fine here: this also runs before creating them.
        for (const auto& ns : {m_a, m_b})
            if (std::system(("ip netns del " + ns + " >/dev/null 2>&1").c_str()) != 0) continue;
    }

    std::string m_a, m_b;
    int m_saved = -1;
};

}  // namespace skd::test
