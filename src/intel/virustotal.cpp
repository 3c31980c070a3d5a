#include "intel/virustotal.h"

#include <openssl/evp.h>

#include <chrono>
#include <functional>
#include <memory>

#include "intel/http_client.h"
#include "platform/executable_image.h"
#include "util/log.h"
#include "util/settings.h"
#include "util/strict_json.h"

namespace skd {
namespace {

constexpr std::chrono::seconds kVtTimeout{10};
// A file report is tens to hundreds of KiB (one verdict per engine, names,
// format details); the bound leaves room for the largest.
constexpr std::size_t kMaxReportBytes = 16 * 1024 * 1024;

struct VtStats {
    std::uint32_t malicious = 0;
    std::uint32_t suspicious = 0;
    std::uint32_t undetected = 0;
    std::uint32_t harmless = 0;
};

// {"data":{"attributes":{"last_analysis_stats":{"malicious":0,"suspicious":2,...}}}}
// Each level is optional (missing or null); the four counts are not.
std::optional<VtStats> decode_vt_response(const strict_json::Node& root) {
    using namespace strict_json;
    auto child = [](const Node& node, const char* record, const char* key) -> const Node* {
        const Node* value = RecordView(node, record).optional(key);
        return value && !value->is_null() ? value : nullptr;
    };
    const Node* data = child(root, "VtResponse", "data");
    if (!data) return std::nullopt;
    const Node* attributes = child(*data, "VtData", "attributes");
    if (!attributes) return std::nullopt;
    const Node* stats = child(*attributes, "VtAttributes", "last_analysis_stats");
    if (!stats) return std::nullopt;
    RecordView view(*stats, "VtStats");
    return VtStats{as_u32(view.required("malicious")), as_u32(view.required("suspicious")),
                   as_u32(view.required("undetected")), as_u32(view.required("harmless"))};
}

VtResult result_from_stats(const std::string& hash, const VtStats& s) {
    // Unsigned 32-bit sums wrap past 2^32 - 1 by the language's rules.
    std::uint32_t detections = s.malicious + s.suspicious;
    std::uint32_t total = detections + s.undetected + s.harmless;
    const char* status = s.malicious > 0 ? "malicious" : detections > 0 ? "suspicious" : "clean";
    return VtResult{hash, status, detections, total};
}

VtResult outcome(const std::string& hash, const char* status, std::string_view error = {}) {
    return VtResult{hash, status, 0, 0, std::string(error)};
}

// The service refuses a key it does not know with 401 and one without the
// right to the files API with 403: both are the user's key to mend.
bool refuses_key(long status) { return status == 401 || status == 403; }

void warn(const std::string& text) { log::warn(log::target::kVirusTotal, text); }

// SHA-256, as lower-case hex, of what `read` hands over; nothing when it fails.
std::optional<std::string> sha256_of(const std::function<bool(const platform::ChunkSink&)>& read) {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    bool digest_ok = true;
    const bool read_ok = read([&](std::string_view chunk) {
        digest_ok = digest_ok && EVP_DigestUpdate(context.get(), chunk.data(), chunk.size()) == 1;
    });
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    if (!read_ok || !digest_ok || EVP_DigestFinal_ex(context.get(), digest, &digest_size) != 1)
        return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest_size * 2);
    for (unsigned int i = 0; i < digest_size; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

}  // namespace

std::optional<std::string> hash_file(const std::string& path) {
    return sha256_of([&](const platform::ChunkSink& sink) { return platform::read_user_file(path, sink); });
}

std::optional<std::string> hash_executable(std::uint32_t pid, const ImageKey& key) {
    return sha256_of([&](const platform::ChunkSink& sink) {
        return platform::read_process_image(pid, key.path, key.image, sink);
    });
}

std::optional<ImageKey> image_key(std::uint32_t pid, const std::string& path) {
    auto image = platform::running_image_identity(pid);
    if (!image) return std::nullopt;
    return ImageKey{path, *image};
}

VtResult vt_lookup(const std::string& hash, const std::string& api_key) {
    auto client = HttpClient::create(
        {std::chrono::duration_cast<std::chrono::milliseconds>(kVtTimeout), {}, kMaxReportBytes});
    if (!client) {
        warn("VT: failed to create HTTP client: " + client.error());
        return outcome(hash, "error");
    }
    const std::string url = "https://" + settings::vt_host() + "/api/v3/files/" + hash;
    auto response = client.value().get(url, {{"x-apikey", api_key}, {"accept", "application/json"}},
                                       [](long status) { return status == 200; });
    if (!response) {
        warn("VT: request failed: " + response.error());
        // The key is the one header value a user gives; one that cannot be sent
        // as a header is refused before anything goes out.
        const bool bad_key = response.error() == "invalid value for HTTP header x-apikey";
        return outcome(hash, "error", bad_key ? kVtInvalidKey : kVtUnreachable);
    }
    const HttpResponse& answer = response.value();
    if (answer.status == 429) {
        warn("VT: rate limited");
        return outcome(hash, "pending");
    }
    if (answer.status == 404) return outcome(hash, "not-found");
    if (answer.status != 200) {
        warn("VT: unexpected status " + std::to_string(answer.status));
        return outcome(hash, "error", refuses_key(answer.status) ? kVtInvalidKey : std::string_view());
    }
    if (answer.body_error) {
        warn("VT: failed to parse response: " + *answer.body_error);
        return outcome(hash, "error");
    }
    auto stats = strict_json::decode_document(answer.body, decode_vt_response);
    if (!stats) {
        warn("VT: failed to parse response: " + stats.error());
        return outcome(hash, "error");
    }
    if (!stats.value()) return outcome(hash, "not-found");
    return result_from_stats(hash, *stats.value());
}

}  // namespace skd
