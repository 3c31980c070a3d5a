#include "analysis/threat.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>

#include "analysis/process.h"
#include "util/name_table.h"
#include "util/unicode.h"

namespace skd {
namespace {

constexpr std::uint16_t kStandardPorts[] = {0,    21,   22,   25,   53,   67,   68,   80,   110,  123,
                                            137,  138,  143,  443,  500,  587,  993,  995,  1900, 3389,
                                            3478, 4500, 5228, 5229, 5230, 5353, 5355, 8080, 8443};
static_assert(std::size(kStandardPorts) == 29);
static_assert(std::ranges::is_sorted(kStandardPorts), "searched by halves");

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

// The rows of kExpectedDestinations that list a process name, one bit per row,
// sorted by name once: most connections belong to no listed process, and a
// binary search settles that without walking every row.
struct DestinationRows {
    std::string_view process;
    std::uint16_t rows = 0;
};

const std::vector<DestinationRows>& rows_by_process() {
    static const std::vector<DestinationRows> index = [] {
        std::vector<DestinationRows> names;
        for (std::size_t row = 0; row < std::size(kExpectedDestinations); ++row)
            for (auto process : kExpectedDestinations[row].processes)
                names.push_back({process, static_cast<std::uint16_t>(1u << row)});
        std::ranges::sort(names, ShorterFirst{}, &DestinationRows::process);
        return names;
    }();
    return index;
}

constexpr std::string_view kSignerStopWords[] = {"inc",         "inc.", "llc",     "ltd",  "corp",
                                                 "corporation", "co.",  "company", "group"};

constexpr std::string_view kHostingKeywords[] = {"vps",   "vdsina",  "digitalocean", "linode",
                                                 "vultr", "hetzner", "ovh",          "m247"};

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The lower-cased organisation and infrastructure texts; they are usually one
// text, searched once.
struct Destination {
    std::string_view org;
    std::string_view infra;
    bool same = false;

    bool mentions(std::string_view keyword) const {
        return contains(org, keyword) || (!same && contains(infra, keyword));
    }
};

std::uint16_t rows_listing(std::string_view process) {
    std::uint16_t rows = 0;
    // lower_bound and a walk rather than equal_range: clang 14 cannot use the
    // subrange that libstdc++ 12 answers it with.
    const auto& index = rows_by_process();
    auto it = std::ranges::lower_bound(index, process, ShorterFirst{}, &DestinationRows::process);
    for (; it != index.end() && it->process == process; ++it) rows |= it->rows;
    return rows;
}

// Rows in table order; a row that lists the process without a matching keyword
// does not end the search.
bool expected_destination(std::string_view process, const Destination& destination) {
    const std::uint16_t rows = rows_listing(process);
    for (std::size_t row = 0; rows >> row != 0; ++row) {
        if ((rows >> row & 1u) == 0) continue;
        for (auto keyword : kExpectedDestinations[row].keywords)
            if (destination.mentions(keyword)) return true;
    }
    return false;
}

// White_Space code points below 0x80 are TAB, LF, VT, FF, CR and SPACE; the
// property table is consulted only beyond ASCII.
bool is_white_space(UChar32 c) {
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

// Whether `accept` holds for one of the pieces of `text` between runs of
// Unicode white space, tried in order.
template <typename Accept>
bool any_white_space_word(std::string_view text, Accept accept) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0, start = 0;
    while (i < length) {
        const std::int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c >= 0 && is_white_space(c)) {
            if (at > start &&
                accept(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start))))
                return true;
            start = i;
        }
    }
    return length > start && accept(text.substr(static_cast<std::size_t>(start)));
}

bool trusted_signer(std::string_view signer, const Destination& destination) {
    const LowerCased lower(signer);
    return any_white_space_word(lower.view(), [&](std::string_view word) {
        return is_significant_word(word) && destination.mentions(word);
    });
}

// `factor` × `in` < `out`, where a product beyond 64 bits is never smaller.
bool out_exceeds(std::uint64_t out, std::uint64_t factor, std::uint64_t in) {
    if (in > std::numeric_limits<std::uint64_t>::max() / factor) return false;
    return out > factor * in;
}

// What the rules read of one connection: the record, whether its program is
// signed, its organisation lower-cased and whether its destination is one its
// process or signer is expected to reach (worked out once, for every rule).
struct RuleInput {
    const Connection& connection;
    bool is_signed = false;
    std::string_view org;  // lower-cased
    bool expected_destination = false;
};

bool unknown_process(const RuleInput& in) {
    return !is_known_process(in.connection.process) && !in.is_signed;
}

bool non_standard_port(const RuleInput& in) {
    return !std::ranges::binary_search(kStandardPorts, in.connection.port);
}

// The traffic and hosting rules hold only for a destination nobody expects.
bool suspicious_ratio(const RuleInput& in) {
    const Connection& c = in.connection;
    return !in.expected_destination && c.bytesOut > 0 && out_exceeds(c.bytesOut, 10, c.bytesIn);
}

bool high_outbound(const RuleInput& in) {
    const Connection& c = in.connection;
    return !in.expected_destination && c.bytesOut > 0 && !out_exceeds(c.bytesOut, 10, c.bytesIn) &&
           out_exceeds(c.bytesOut, 5, c.bytesIn);
}

bool vps_host(const RuleInput& in) {
    if (in.expected_destination) return false;
    return std::ranges::any_of(kHostingKeywords,
                               [&](std::string_view keyword) { return contains(in.org, keyword); });
}

// Every threat flag: its name (as the page's badges and reasons name it), its
// weight in the score and the rule that raises it, tried in this order.
struct ThreatFlag {
    std::string_view name;
    std::uint32_t weight;
    bool (*raised)(const RuleInput&);  // nullptr: not raised by compute_flags
};

constexpr ThreatFlag kThreatFlags[] = {
    {"unknown-process", 25, unknown_process},
    {"non-standard-port", 10, non_standard_port},
    {"suspicious-ratio", 15, suspicious_ratio},
    {"high-outbound", 10, high_outbound},
    {"vps-host", 10, vps_host},
    {kVtMaliciousFlag, 30, nullptr},  // by the file-reputation pass of the connection build
    // Weighed, but nothing raises them yet.
    {"new-cert", 10, nullptr},
    {"young-domain", 20, nullptr},
    {"data-exfil-pattern", 20, nullptr},
};

// The flags compute_flags found, at most one a table row.
class FoundFlags {
public:
    void add(std::string_view flag) {
        if (m_count < m_flags.size()) m_flags[m_count++] = flag;
    }
    std::vector<std::string> list() const { return {m_flags.begin(), m_flags.begin() + m_count}; }

private:
    std::array<std::string_view, std::size(kThreatFlags)> m_flags{};
    std::size_t m_count = 0;
};

}  // namespace

bool is_significant_word(std::string_view word) {
    if (word.size() < 3) return false;
    return std::find(std::begin(kSignerStopWords), std::end(kSignerStopWords), word) ==
           std::end(kSignerStopWords);
}

std::vector<std::string> compute_flags(const Connection& connection) {
    const bool is_signed = !connection.signer.empty() && connection.signer != kEmDash;
    const LowerCased process(connection.process);
    const LowerCased org(connection.org);
    const bool same = connection.infra == connection.org;
    const LowerCased infra(same ? std::string_view() : std::string_view(connection.infra));
    const Destination destination{org.view(), same ? org.view() : infra.view(), same};
    bool expected = expected_destination(process.view(), destination);
    if (!expected && is_signed) expected = trusted_signer(connection.signer, destination);

    const RuleInput input{connection, is_signed, org.view(), expected};
    FoundFlags flags;
    for (const ThreatFlag& flag : kThreatFlags)
        if (flag.raised && flag.raised(input)) flags.add(flag.name);
    return flags.list();
}

std::uint32_t threat_score(const Connection& connection) {
    constexpr std::uint32_t kMax = 100;
    std::uint32_t sum = 0;
    for (const auto& flag : connection.flags) {
        for (const ThreatFlag& known : kThreatFlags) {
            if (known.name == flag) {
                sum += known.weight;
                break;
            }
        }
        if (sum >= kMax) return kMax;  // also keeps a long list from wrapping the sum
    }
    return sum;
}

std::vector<std::string_view> threat_flag_names() {
    std::vector<std::string_view> names;
    for (const ThreatFlag& flag : kThreatFlags) names.push_back(flag.name);
    return names;
}

}  // namespace skd
