#include "analysis/threat.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <iterator>
#include <limits>

#include "analysis/process.h"
#include "util/unicode.h"

namespace skd {
namespace {

struct FlagWeight {
    std::string_view flag;
    std::uint32_t points;
};

constexpr FlagWeight kFlagWeights[] = {
    {"unknown-process", 25}, {"non-standard-port", 10}, {"suspicious-ratio", 15},
    {"high-outbound", 10},   {"vps-host", 10},          {"vt-malicious", 30},
    {"new-cert", 10},        {"young-domain", 20},      {"data-exfil-pattern", 20},
};

constexpr std::uint16_t kStandardPorts[] = {0,    21,   22,   25,   53,   67,   68,   80,   110,  123,
                                            137,  138,  143,  443,  500,  587,  993,  995,  1900, 3389,
                                            3478, 4500, 5228, 5229, 5230, 5353, 5355, 8080, 8443};
static_assert(std::size(kStandardPorts) == 29);

struct ExpectedDestination {
    std::initializer_list<std::string_view> processes;
    std::initializer_list<std::string_view> keywords;
};

// Where well-known applications are expected to connect, by organisation keyword.
const ExpectedDestination kExpectedDestinations[] = {
    {{"onedrive.exe", "outlook.exe", "winword.exe", "excel.exe", "teams.exe", "searchhost.exe",
      "explorer.exe", "svchost.exe", "runtimebroker.exe", "sihost.exe", "taskhostw.exe", "dwm.exe",
      "ctfmon.exe", "securityhealthservice.exe", "msedge.exe", "msedgewebview2.exe"},
     {"microsoft", "azure", "msn", "office", "skype", "linkedin", "github", "akamai"}},
    {{"chrome.exe", "googledrivesync.exe", "googleupdate.exe"},
     {"google", "alphabet", "youtube", "googleapis"}},
    {{"dropbox.exe"}, {"dropbox"}},
    {{"icloud.exe"}, {"apple", "icloud"}},
    {{"firefox.exe", "brave.exe", "opera.exe", "vivaldi.exe"},
     {"cloudflare", "fastly", "akamai", "amazon", "google", "microsoft", "mozilla"}},
    {{"steam.exe", "steamwebhelper.exe"}, {"valve", "steam", "akamai"}},
    {{"epicgameslauncher.exe"}, {"epic", "amazon", "akamai"}},
    {{"spotify.exe"}, {"spotify", "fastly", "akamai", "google"}},
    {{"discord.exe", "discordptb.exe", "discordcanary.exe"}, {"discord", "cloudflare"}},
    {{"code.exe"}, {"microsoft", "github", "azure"}},
    {{"slack.exe"}, {"slack", "amazon", "cloudflare"}},
    {{"zoom.exe"}, {"zoom"}},
    {{"nvidia share.exe", "nvcontainer.exe", "nvcplui.exe"}, {"nvidia", "akamai", "amazon"}},
};
static_assert(std::size(kExpectedDestinations) == 13);

constexpr std::string_view kSignerStopWords[] = {"inc",         "inc.", "llc",     "ltd",  "corp",
                                                 "corporation", "co.",  "company", "group"};

constexpr std::string_view kHostingKeywords[] = {"vps",   "vdsina",  "digitalocean", "linode",
                                                 "vultr", "hetzner", "ovh",          "m247"};

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool in_either(std::string_view keyword, std::string_view org, std::string_view infra) {
    return contains(org, keyword) || contains(infra, keyword);
}

bool expected_destination(std::string_view process, std::string_view org, std::string_view infra) {
    for (const auto& row : kExpectedDestinations) {
        if (std::find(row.processes.begin(), row.processes.end(), process) == row.processes.end()) continue;
        for (auto keyword : row.keywords)
            if (in_either(keyword, org, infra)) return true;
    }
    return false;
}

// Pieces of `text` between runs of Unicode white space.
std::vector<std::string_view> white_space_words(std::string_view text) {
    std::vector<std::string_view> words;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0, start = 0;
    while (i < length) {
        const std::int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
            if (at > start)
                words.push_back(
                    text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
            start = i;
        }
    }
    if (length > start) words.push_back(text.substr(static_cast<std::size_t>(start)));
    return words;
}

bool trusted_signer(std::string_view signer, std::string_view org, std::string_view infra) {
    const std::string lower = to_lower_full(signer);
    for (auto word : white_space_words(lower))
        if (is_significant_word(word) && in_either(word, org, infra)) return true;
    return false;
}

// `factor` × `in` < `out`, where a product beyond 64 bits is never smaller.
bool out_exceeds(std::uint64_t out, std::uint64_t factor, std::uint64_t in) {
    if (in > std::numeric_limits<std::uint64_t>::max() / factor) return false;
    return out > factor * in;
}

}  // namespace

bool is_significant_word(std::string_view word) {
    if (word.size() < 3) return false;
    return std::find(std::begin(kSignerStopWords), std::end(kSignerStopWords), word) ==
           std::end(kSignerStopWords);
}

std::vector<std::string> compute_flags(const Connection& connection) {
    std::vector<std::string> flags;
    const bool is_signed = !connection.signer.empty() && connection.signer != kEmDash;
    if (!is_known_process(connection.process) && !is_signed) flags.emplace_back("unknown-process");
    if (std::find(std::begin(kStandardPorts), std::end(kStandardPorts), connection.port) ==
        std::end(kStandardPorts))
        flags.emplace_back("non-standard-port");

    const std::string process = to_lower_full(connection.process);
    const std::string org = to_lower_full(connection.org);
    const std::string infra = to_lower_full(connection.infra);
    bool trusted = expected_destination(process, org, infra);
    if (!trusted && is_signed) trusted = trusted_signer(connection.signer, org, infra);
    if (trusted) return flags;

    if (connection.bytesOut > 0) {
        if (out_exceeds(connection.bytesOut, 10, connection.bytesIn))
            flags.emplace_back("suspicious-ratio");
        else if (out_exceeds(connection.bytesOut, 5, connection.bytesIn))
            flags.emplace_back("high-outbound");
    }
    for (auto keyword : kHostingKeywords) {
        if (contains(org, keyword)) {
            flags.emplace_back("vps-host");
            break;
        }
    }
    return flags;
}

std::uint32_t threat_score(const Connection& connection) {
    constexpr std::uint32_t kMax = 100;
    std::uint32_t sum = 0;
    for (const auto& flag : connection.flags) {
        for (const auto& weight : kFlagWeights) {
            if (weight.flag == flag) {
                sum += weight.points;
                break;
            }
        }
        if (sum >= kMax) return kMax;  // also keeps a long list from wrapping the sum
    }
    return sum;
}

}  // namespace skd
