#pragma once
// The listening side of a test server: TCP on 127.0.0.1 on a port the system
// picks, a thread that accepts, and a thread per connection. Header-only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace skd::test {

class LoopbackListener {
public:
    // `serve` runs on a thread of its own for each connection and closes the socket.
    explicit LoopbackListener(std::function<void(int fd)> serve) : m_serve(std::move(serve)) {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(m_listen, 64) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || pipe(m_wake) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        m_port = ntohs(addr.sin_port);
        m_acceptor = std::thread([this] { accept_loop(); });
    }
    ~LoopbackListener() {
        stop();
        close(m_listen);
        close(m_wake[0]);
        close(m_wake[1]);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return m_port; }

    // Stops accepting and waits for every connection's thread. Once is enough.
    void stop() {
        if (!m_acceptor.joinable()) return;
        char byte = 1;
        [[maybe_unused]] auto n = write(m_wake[1], &byte, 1);
        m_acceptor.join();
        std::vector<std::thread> workers;
        {
            std::lock_guard g(m_mutex);
            workers.swap(m_workers);
        }
        for (auto& t : workers) t.join();
    }

private:
    void accept_loop() {
        for (;;) {
            pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard g(m_mutex);
            m_workers.emplace_back([this, fd] { m_serve(fd); });
        }
    }

    std::function<void(int fd)> m_serve;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::thread m_acceptor;
    std::mutex m_mutex;  // guards m_workers
    std::vector<std::thread> m_workers;
};

}  // namespace skd::test
