#pragma once
// Real loopback sockets for the table tests.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace skd::test {

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : m_fd(fd) {}
    Socket(Socket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Socket& operator=(Socket&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Socket() {
        if (m_fd >= 0) close(m_fd);
    }
    int fd() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

    std::uint16_t local_port() const {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
        if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }

private:
    int m_fd = -1;
};

// An address of either family with a port; the family follows the text.
inline sockaddr_storage socket_address(const char* text, std::uint16_t port, socklen_t& length) {
    sockaddr_storage storage{};
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, text, &in4->sin_addr) == 1) {
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        length = sizeof *in4;
    } else if (inet_pton(AF_INET6, text, &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        length = sizeof *in6;
    } else {
        length = 0;
    }
    return storage;
}

inline Socket bound_socket(int type, const char* address, std::uint16_t port = 0) {
    socklen_t length = 0;
    sockaddr_storage storage = socket_address(address, port, length);
    if (length == 0) return {};
    Socket s(socket(storage.ss_family, type | SOCK_CLOEXEC, 0));
    if (!s) return {};
    if (storage.ss_family == AF_INET6) {
        int off = 0;  // also take IPv4 peers, as IPv4-mapped addresses
        setsockopt(s.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    if (bind(s.fd(), reinterpret_cast<sockaddr*>(&storage), length) != 0) return {};
    return s;
}

inline Socket tcp_listener(const char* address) {
    Socket s = bound_socket(SOCK_STREAM, address);
    if (s && listen(s.fd(), 4096) != 0) return {};
    return s;
}

// Blocks until the handshake is done; the peer's side waits in the accept queue.
inline Socket tcp_connect(const char* address, std::uint16_t port) {
    socklen_t length = 0;
    sockaddr_storage storage = socket_address(address, port, length);
    if (length == 0) return {};
    Socket s(socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s || connect(s.fd(), reinterpret_cast<sockaddr*>(&storage), length) != 0) return {};
    return s;
}

// Moves the calling thread (the main thread of a test program) into a network
// namespace of its own with the loopback interface up, so that the only sockets
// in the tables are the test's. Answers the reason when that is not allowed.
inline std::string enter_private_network() {
    if (unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    Socket s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(s.fd(), SIOCGIFFLAGS, &request) != 0)
        return std::string("SIOCGIFFLAGS: ") + std::strerror(errno);
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (ioctl(s.fd(), SIOCSIFFLAGS, &request) != 0)
        return std::string("SIOCSIFFLAGS: ") + std::strerror(errno);
    return {};
}

}  // namespace skd::test
