#pragma once
// A small HTTPS server on 127.0.0.1 for tests of the outside-service clients.
// It answers each request path with a scripted answer, records every request
// head it reads, and can also hold a request without answering (time-outs) or
// send a head and then stall in the body, or send a body without end. Header-only; link OpenSSL::SSL.
//
//   TestCa ca(dir);
//   HttpsServer server(ca);
//   server.answer("/1.2.3.4/json", {200, R"({"country":"DE"})"});
//   setenv("SKD_GEO_HOST", server.host_port().c_str(), 1);
//   setenv("SSL_CERT_FILE", ca.ca_file().c_str(), 1);
//
// Unscripted paths get 404 with an empty body. Every answer closes its connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback_listener.h"
#include "support/test_ca.h"

namespace skd::test {

struct ScriptedAnswer {
    enum class Mode {
        Respond,          // head and body, then close
        NeverAnswer,      // read the request, then say nothing until the server stops
        HeadThenStall,    // head announcing more body than is sent, then nothing
        HoldThenRespond,  // read the request, wait for release_held(), then respond
        Endless,          // head without a length, then body bytes until the client hangs up
    };
    int status = 200;
    std::string body;
    Mode mode = Mode::Respond;
    std::string reason = "Scripted";  // the reason phrase on the status line (may be empty)
};

struct RecordedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order

    std::size_t count(const std::string& name) const {
        return static_cast<std::size_t>(
            std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; }));
    }
    std::optional<std::string> header(const std::string& name) const {
        for (const auto& [n, v] : headers)
            if (n == name) return v;
        return std::nullopt;
    }
};

class HttpsServer {
public:
    explicit HttpsServer(const TestCa& ca) {
        std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test
        m_ctx = SSL_CTX_new(TLS_server_method());
        if (!m_ctx || SSL_CTX_use_certificate(m_ctx, ca.leaf_cert()) != 1 ||
            SSL_CTX_use_PrivateKey(m_ctx, ca.leaf_key()) != 1)
            throw std::runtime_error("TLS context setup failed");
        SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
    }

    ~HttpsServer() {
        {
            std::lock_guard g(m_mutex);
            m_stopping = true;
            for (int fd : m_open_fds) shutdown(fd, SHUT_RDWR);
        }
        m_stopped.notify_all();
        m_listener.stop();
        SSL_CTX_free(m_ctx);
    }

    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    int port() const { return m_listener.port(); }
    std::string host_port() const { return "127.0.0.1:" + std::to_string(port()); }

    void answer(const std::string& path, ScriptedAnswer scripted) {
        std::lock_guard g(m_mutex);
        m_answers[path] = std::move(scripted);
    }

    // Lets every held request (and every later one) be answered.
    void release_held() {
        {
            std::lock_guard g(m_mutex);
            m_released = true;
        }
        m_stopped.notify_all();
    }

    std::vector<RecordedRequest> requests() {
        std::lock_guard g(m_mutex);
        return m_requests;
    }

    // Body bytes sent by Endless answers so far.
    std::size_t endless_bytes() {
        std::lock_guard g(m_mutex);
        return m_endless_bytes;
    }

private:
    void serve(int fd) {
        {
            std::lock_guard g(m_mutex);
            if (m_stopping) {
                close(fd);
                return;
            }
            m_open_fds.insert(fd);
        }
        SSL* ssl = SSL_new(m_ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            if (auto request = read_head(ssl)) respond(ssl, *request);
        }
        SSL_free(ssl);
        std::lock_guard g(m_mutex);
        m_open_fds.erase(fd);
        close(fd);
    }

    static std::optional<RecordedRequest> read_head(SSL* ssl) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0 || head.size() > 65536) return std::nullopt;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        head.resize(head.find("\r\n\r\n"));
        RecordedRequest request;
        std::size_t line_end = head.find("\r\n");
        std::string first = head.substr(0, line_end);
        std::size_t sp1 = first.find(' ');
        std::size_t sp2 = first.find(' ', sp1 + 1);
        if (sp1 == std::string::npos || sp2 == std::string::npos) return std::nullopt;
        request.method = first.substr(0, sp1);
        request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        while (line_end != std::string::npos) {
            std::size_t start = line_end + 2;
            line_end = head.find("\r\n", start);
            std::string line =
                head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
            std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            std::size_t value_start = line.find_first_not_of(" \t", colon + 1);
            request.headers.emplace_back(name,
                                         value_start == std::string::npos ? "" : line.substr(value_start));
        }
        return request;
    }

    void respond(SSL* ssl, const RecordedRequest& request) {
        ScriptedAnswer scripted{404, "", ScriptedAnswer::Mode::Respond, "Not Found"};
        {
            std::lock_guard g(m_mutex);
            m_requests.push_back(request);
            if (auto it = m_answers.find(request.target); it != m_answers.end()) scripted = it->second;
        }
        if (scripted.mode == ScriptedAnswer::Mode::NeverAnswer) return wait_for_stop();
        if (scripted.mode == ScriptedAnswer::Mode::HoldThenRespond) {
            std::unique_lock g(m_mutex);
            m_stopped.wait(g, [&] { return m_stopping || m_released; });
            if (m_stopping) return;
        }
        if (scripted.mode == ScriptedAnswer::Mode::Endless) return send_endless(ssl, scripted.status);
        const bool stall = scripted.mode == ScriptedAnswer::Mode::HeadThenStall;
        std::string out = "HTTP/1.1 " + std::to_string(scripted.status) + " " + scripted.reason + "\r\n" +
                          "Content-Type: application/json\r\n" +
                          "Content-Length: " + std::to_string(scripted.body.size() + (stall ? 100 : 0)) +
                          "\r\n" + "Connection: close\r\n\r\n" + scripted.body;
        SSL_write(ssl, out.data(), static_cast<int>(out.size()));
        if (stall) return wait_for_stop();
        SSL_shutdown(ssl);
    }

    // The body ends with the connection, which only the client closes.
    void send_endless(SSL* ssl, int status) {
        const std::string head = "HTTP/1.1 " + std::to_string(status) +
                                 " Scripted\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n[";
        if (SSL_write(ssl, head.data(), static_cast<int>(head.size())) <= 0) return;
        const std::string chunk(64 * 1024, '0');
        for (;;) {
            {
                std::lock_guard g(m_mutex);
                if (m_stopping) return;
            }
            int n = SSL_write(ssl, chunk.data(), static_cast<int>(chunk.size()));
            if (n <= 0) return;
            std::lock_guard g(m_mutex);
            m_endless_bytes += static_cast<std::size_t>(n);
        }
    }

    void wait_for_stop() {
        std::unique_lock g(m_mutex);
        m_stopped.wait(g, [&] { return m_stopping; });
    }

    SSL_CTX* m_ctx = nullptr;

    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stopping = false;
    bool m_released = false;
    std::set<int> m_open_fds;
    std::map<std::string, ScriptedAnswer> m_answers;
    std::vector<RecordedRequest> m_requests;
    std::size_t m_endless_bytes = 0;
    LoopbackListener m_listener{[this](int fd) { serve(fd); }};  // last: stops first
};

}  // namespace skd::test
