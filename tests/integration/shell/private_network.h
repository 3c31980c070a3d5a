#pragma once
// Network helpers of the real-page tests: a network namespace of the test's
// own and a steady TCP stream on its loopback interface.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace skd::test {

using namespace std::chrono_literals;

// Moves the calling thread (and what it starts from now on) into a new network
// namespace whose only interface, loopback, is up. False when the namespace
// cannot be made (it needs root) or its loopback stays down.
inline bool enter_new_network() {
    if (unshare(CLONE_NEWNET) != 0) return false;
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(sock, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ioctl(sock, SIOCSIFFLAGS, &request) == 0;
    close(sock);
    return up;
}

// A network namespace of the test's own holding only its loopback interface:
// the calling thread, and the threads and processes it starts later, live in
// it until the object ends. No other program's traffic reaches its loopback.
class PrivateNetwork {
public:
    PrivateNetwork() {
        m_saved = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        m_entered = enter_new_network();
    }
    ~PrivateNetwork() {
        setns(m_saved, CLONE_NEWNET);
        close(m_saved);
    }
    bool entered() const { return m_entered; }

private:
    int m_saved = -1;
    bool m_entered = false;
};

// A TCP connection from 127.0.0.3 to 127.0.0.2 on the loopback interface,
// carrying a steady stream for the capture the page starts there. Neither end
// is 127.0.0.1, so the connection list keeps both rows. Every socket is
// close-on-exec: the web process that the test's own window starts must not
// hold them too, or it could be taken for their owner.
class LoopbackTraffic {
public:
    LoopbackTraffic() {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at = address("127.0.0.2");
        socklen_t length = sizeof at;
        bind(m_listener, reinterpret_cast<sockaddr*>(&at), length);
        listen(m_listener, 1);
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&at), &length);
        m_sender = std::thread([this, at] {
            int out = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in from = address("127.0.0.3");
            bind(out, reinterpret_cast<const sockaddr*>(&from), sizeof from);
            if (connect(out, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) return;
            std::vector<char> chunk(16 * 1024, 'x');
            while (!m_stop) {
                send(out, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                std::this_thread::sleep_for(20ms);  // a steady rate, not a synchronisation
            }
            close(out);
        });
        m_receiver = std::thread([this] {
            int in = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            std::vector<char> buffer(64 * 1024);
            while (in >= 0 && recv(in, buffer.data(), buffer.size(), 0) > 0) {
            }
            if (in >= 0) close(in);
        });
    }
    ~LoopbackTraffic() {
        m_stop = true;
        m_sender.join();
        m_receiver.join();
        close(m_listener);
    }

private:
    static sockaddr_in address(const char* text) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        inet_pton(AF_INET, text, &at.sin_addr);
        return at;
    }
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_sender;
    std::thread m_receiver;
};

}  // namespace skd::test
