#pragma once
// Blocking HTTPS GET over libcurl for the outside services. One client is one
// libcurl handle: the file-reputation look-up makes one per call, the geolocation
// batch one per batch, so connections are never reused across calls or batches.
//
// TLS: peer and host verification always on. The trust store is the system's;
// when SSL_CERT_FILE is set (the OpenSSL convention), that bundle is used instead,
// which is how tests trust the CA they make. Proxies: libcurl's usual
// https_proxy / no_proxy variables. Redirects are not followed: a 3xx answer is
// handed back as it is, so a request header (an API key) never reaches another
// host.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace skd {

struct HttpClientOptions {
    std::chrono::milliseconds timeout{0};   // whole request: connect, head and body
    std::optional<std::string> user_agent;  // none: no User-Agent header at all
    // A longer body is not read on: its answer ends with `body_error`, so a
    // service that sends without end costs this much memory at most.
    std::size_t max_body = 0;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    long status = 0;
    std::string body;
    // Set when the head arrived but the body could not be read whole (a time-out
    // while reading, or a body longer than the client's bound, included).
    std::optional<std::string> body_error;
};

class HttpClient {
public:
    // Failure: libcurl could not give a handle or refused an option.
    static Result<HttpClient> create(const HttpClientOptions& options);

    // One GET. The body is read only when `want_body(status)` answers true.
    // Failure (with libcurl's words): no answer head arrived — no connection,
    // TLS failure, time-out — or a header value that may not be sent.
    Result<HttpResponse> get(const std::string& url, const HttpHeaders& headers,
                             const std::function<bool(long status)>& want_body);

private:
    using Handle = std::unique_ptr<void, void (*)(void*)>;
    HttpClient(Handle handle, std::size_t max_body) : m_handle(std::move(handle)), m_max_body(max_body) {}
    Handle m_handle;
    std::size_t m_max_body;
};

// "429 Too Many Requests"; "599 <unknown status code>" when no standard reason phrase exists.
std::string http_status_text(long status);

}  // namespace skd
