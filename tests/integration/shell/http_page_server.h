#pragma once
// A plain HTTP server on 127.0.0.1: pages of another origin for the window, and
// a place where such a page reports what it saw (it requests a path carrying its
// report). Every request target is recorded, percent-decoded. Header-only.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_listener.h"

namespace skd::test {

class HttpPageServer {
public:
    HttpPageServer() { std::signal(SIGPIPE, SIG_IGN); }

    HttpPageServer(const HttpPageServer&) = delete;
    HttpPageServer& operator=(const HttpPageServer&) = delete;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_listener.port()); }

    // Serves `html` for requests of `path` (query ignored); other paths get 204.
    void page(const std::string& path, const std::string& html) {
        std::lock_guard g(m_mutex);
        m_pages[path] = html;
    }

    std::vector<std::string> targets() {
        std::lock_guard g(m_mutex);
        return m_targets;
    }

private:
    static std::string decode(const std::string& text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 2 < text.size()) {
                out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    }

    void serve(int fd) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) break;
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        std::size_t sp1 = head.find(' ');
        std::size_t sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
        if (sp2 != std::string::npos) {
            const std::string target = decode(head.substr(sp1 + 1, sp2 - sp1 - 1));
            const std::string path = target.substr(0, target.find('?'));
            std::string out = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
            {
                std::lock_guard g(m_mutex);
                m_targets.push_back(target);
                if (auto it = m_pages.find(path); it != m_pages.end())
                    out = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                          std::to_string(it->second.size()) + "\r\nConnection: close\r\n\r\n" + it->second;
            }
            [[maybe_unused]] auto n = write(fd, out.data(), out.size());
        }
        close(fd);
    }

    std::mutex m_mutex;  // guards m_pages and m_targets
    std::map<std::string, std::string> m_pages;
    std::vector<std::string> m_targets;
    LoopbackListener m_listener{[this](int fd) { serve(fd); }};  // last: stops first
};

}  // namespace skd::test
