/*
 * Performs blocking HTTPS GET requests through one libcurl handle that is set up in create() and
 * reused by each get(). During a transfer on_header finds the final status and asks the caller's
 * want_body whether the body matters; on_body then collects it up to the size limit or ends the
 * transfer. Once a final status is known get() returns a response, with trouble in a wanted body
 * reported in body_error; a Failure means that no such status arrived or that the headers could
 * not be prepared.
 */
#include "intel/http_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

namespace skd {
namespace {

// libcurl fills the detail buffer only for some errors; the generic text for the code covers the
// rest.
std::string curl_error_text(CURLcode code, const char* detail) {
    return detail && *detail ? std::string(detail) : std::string(curl_easy_strerror(code));
}

// RFC 9110 field values: visible characters, space, tab and obs-text; never CR,
// LF, NUL or other controls, which would end the header line early.
bool valid_header_value(const std::string& value) {
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

// State of one get(), shared with the callbacks through a raw pointer; it lives on that call's
// stack, which suffices because curl_easy_perform returns only when the transfer is over.
struct Transfer {
    CURL* handle = nullptr;
    const std::function<bool(long)>* want_body = nullptr;
    bool head_done = false;
    bool body_wanted = false;
    std::size_t max_body = 0;
    bool body_too_long = false;
    long status = 0;
    std::string body;
};

// Called once per header line; the blank line ends a head. Interim 1xx heads are
// skipped so the status is the final answer's.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 200) {
            t->head_done = true;
            t->status = code;
            t->body_wanted = (*t->want_body)(code);
        }
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->body_wanted) return 0;  // ends the transfer without reading the body
    // Comparing with the room left avoids overflow; body never exceeds max_body, so the
    // subtraction cannot wrap. With a limit of 65536 and 60000 bytes held, a 6000-byte chunk
    // exceeds the 5536 left and is refused whole.
    if (size * count > t->max_body - t->body.size()) {
        t->body_too_long = true;
        return 0;
    }
    t->body.append(data, size * count);
    return size * count;
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    bool add(const std::string& line) {
        // A failed append returns null and leaves the old list intact, so list is replaced only on
        // success and the destructor still frees it.
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) return false;
        list = next;
        return true;
    }
};

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Result<HttpClient> HttpClient::create(const HttpClientOptions& options) {
    init_curl_once();
    Handle handle(curl_easy_init(), [](void* h) { curl_easy_cleanup(static_cast<CURL*>(h)); });
    if (!handle) return Failure{"libcurl could not create a handle"};
    CURL* h = static_cast<CURL*>(handle.get());
    CURLcode rc = CURLE_OK;
    // Keeps the first error and skips the options after it, so one check at the end covers them.
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
    };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle && *bundle) set(CURLOPT_CAINFO, bundle);
    if (options.user_agent) set(CURLOPT_USERAGENT, options.user_agent->c_str());
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    if (rc != CURLE_OK) return Failure{curl_easy_strerror(rc)};
    return HttpClient(std::move(handle), options.max_body);
}

Result<HttpResponse> HttpClient::get(const std::string& url, const HttpHeaders& headers,
                                     const std::function<bool(long)>& want_body) {
    CURL* h = static_cast<CURL*>(m_handle.get());
    HeaderList list;
    for (const auto& [name, value] : headers) {
        // The value itself stays out of the message: it may be a secret.
        if (!valid_header_value(value)) return Failure{"invalid value for HTTP header " + name};
        // "name;" makes libcurl send an empty value; "name:" would drop the header.
        if (!list.add(value.empty() ? name + ";" : name + ": " + value)) return Failure{"out of memory"};
    }
    Transfer transfer;
    transfer.handle = h;
    transfer.want_body = &want_body;
    transfer.max_body = m_max_body;
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.list);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
    CURLcode rc = curl_easy_perform(h);
    // The handle outlives this call, but the header list and the detail buffer do not; libcurl
    // keeps only pointers to them.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);

    if (!transfer.head_done) return Failure{curl_error_text(rc, detail)};
    HttpResponse response;
    response.status = transfer.status;
    // For an unwanted body, the refusal in on_body makes rc a write error; that is expected and
    // not reported.
    if (transfer.body_wanted) {
        response.body = std::move(transfer.body);
        if (transfer.body_too_long)
            response.body_error = "the answer is longer than " + std::to_string(m_max_body) + " bytes";
        else if (rc != CURLE_OK)
            response.body_error = curl_error_text(rc, detail);
    }
    return response;
}

}  // namespace skd
