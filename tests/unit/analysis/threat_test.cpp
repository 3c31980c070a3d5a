/*
 * Checks the rules that turn a connection record into threat flags and the weights that turn flags
 * into a score. The rule cases start from an input that raises nothing, change the fields that
 * matter and pass through record() to compute_flags. The score cases set the flags directly, so a
 * changed rule does not disturb them. The word test covers which words are distinctive enough to
 * count, by length and by a list of common company words.
 */
#include "analysis/threat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace skd {
namespace {

// The largest byte count, used to reach ratios whose product no longer fits in 64 bits.
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// The defaults describe chrome.exe on port 443 with no traffic and no organisation. The cases name
// the fields they set, and C++ requires those names in the order declared here, so reordering the
// fields breaks the cases.
struct Input {
    std::string process = "chrome.exe";
    std::string signer = kEmDash;
    std::uint16_t port = 443;
    std::string org = kEmDash;
    std::string infra = "";  // empty: the same as org
    std::uint64_t in = 0;
    std::uint64_t out = 0;
};

Connection record(const Input& input) {
    Connection c;
    c.process = input.process;
    c.signer = input.signer;
    c.port = input.port;
    c.org = input.org;
    // Most cases care about one organisation text only, so infra follows org unless a case sets
    // it, as those do that tell the two fields apart.
    c.infra = input.infra.empty() ? input.org : input.infra;
    c.bytesIn = input.in;
    c.bytesOut = input.out;
    c.flags = {"vt-malicious"};  // flags already in the record are not carried over
    return c;
}

using Flags = std::vector<std::string>;

TEST(ComputeFlags, Rules) {
    struct Case {
        const char* what;
        Input input;
        Flags flags;
    };
    // Both limits are strict: with 100 bytes in, 1000 out is not yet above 10 times, and 501 is
    // the first count above 5 times. In the overflow cases the product is 18446744073709551620,
    // which would wrap round to 4 in 64 bits and make any large count look excessive. With nothing
    // in, a single byte out is already above 10 times.
    const Case cases[] = {
        {"nothing to see", {}, {}},
        {"no geolocation: the ratio rule still applies", {.in = 0, .out = 1}, {"suspicious-ratio"}},
        {"out exactly 10x in", {.in = 100, .out = 1000}, {"high-outbound"}},
        {"out above 10x in", {.in = 100, .out = 1001}, {"suspicious-ratio"}},
        {"out exactly 5x in", {.in = 100, .out = 500}, {}},
        {"out above 5x in", {.in = 100, .out = 501}, {"high-outbound"}},
        {"10x in beyond 64 bits, 5x not", {.in = kMax64 / 10 + 1, .out = kMax64}, {"high-outbound"}},
        {"5x in beyond 64 bits", {.in = kMax64 / 5 + 1, .out = kMax64}, {}},
        {"port 0", {.port = 0}, {}},
        {"port 8081", {.port = 8081}, {"non-standard-port"}},
        {"port 123", {.port = 123}, {}},
        {"port 5353", {.port = 5353}, {}},
        {"unknown process, signer dash", {.process = "evil.exe"}, {"unknown-process"}},
        {"unknown process, empty signer", {.process = "evil.exe", .signer = ""}, {"unknown-process"}},
        {"unknown process, signed", {.process = "evil.exe", .signer = "Evil Soft"}, {}},
        {"empty process name", {.process = ""}, {"unknown-process"}},
        {"google in any case trusts chrome", {.process = "CHROME.EXE", .org = "GOOGLE LLC", .out = 1000}, {}},
        {"trust through infra", {.org = "AS15169 x", .infra = "Google", .out = 1000}, {}},
        {"chrome at a hosting provider",
         {.org = "DigitalOcean, LLC", .out = 1000},
         {"suspicious-ratio", "vps-host"}},
        {"hosting keyword inside a word", {.org = "MyVPSCloud"}, {"vps-host"}},
        {"hosting keyword only in infra", {.org = "x", .infra = "hetzner"}, {}},
        {"signer of stop words and short words gives no word",
         {.process = "evil.exe", .signer = "Co. Ltd", .org = "co. ltd hosting", .out = 1000},
         {"suspicious-ratio"}},
        {"signer word inside a longer word",
         {.process = "evil.exe", .signer = "Microsoft Corporation", .org = "NotMicrosoftish", .out = 1000},
         {}},
        {"signer split at Unicode white space",
         {.process = "evil.exe", .signer = "Evil\u00A0Microsoft", .org = "Microsoft Azure", .out = 1000},
         {}},
        {"trust keeps the process and port flags",
         {.process = "msedgewebview2.exe", .port = 8081, .org = "Microsoft", .out = 1000},
         {"unknown-process", "non-standard-port"}},
        {"everything compute_flags can raise",
         {.process = "evil.exe", .port = 6666, .org = "VPS Hosting", .in = 0, .out = 1},
         {"unknown-process", "non-standard-port", "suspicious-ratio", "vps-host"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The lists are compared in order, so the sequence process, port, ratio, hosting is part
        // of what is checked.
        EXPECT_EQ(compute_flags(record(c.input)), c.flags);
    }
}

TEST(ThreatScore, Weights) {
    struct Case {
        Flags flags;
        std::uint32_t score;
    };
    // The second and third rows differ only by vt-malicious, which puts its weight at 90 - 60 =
    // 30. Repeated flags count each time, so four of them would make 120 and are held at 100.
    // Names must match exactly: other capitals, a trailing space or a flag without a weight add
    // nothing.
    const Case cases[] = {
        {{}, 0},
        {{"unknown-process", "non-standard-port", "suspicious-ratio", "vps-host"}, 60},
        {{"unknown-process", "non-standard-port", "suspicious-ratio", "vps-host", "vt-malicious"}, 90},
        {{"high-outbound", "new-cert", "young-domain", "data-exfil-pattern"}, 60},
        {{"telemetry", "Vps-Host", "vps-host "}, 0},
        {{"vt-malicious", "vt-malicious", "vt-malicious", "new-cert"}, 100},
        {{"vt-malicious", "vt-malicious", "vt-malicious", "vt-malicious"}, 100},
    };
    for (const auto& c : cases) {
        Connection connection;
        connection.flags = c.flags;
        EXPECT_EQ(threat_score(connection), c.score) << ::testing::PrintToString(c.flags);
    }
    Connection many;
    // At 30 each, a million flags would add up to 30 million; the limit of 100 holds for a list of
    // this length too.
    many.flags.assign(1'000'000, "vt-malicious");
    EXPECT_EQ(threat_score(many), 100u);
}

TEST(IsSignificantWord, LengthInBytesAndStopWords) {
    const std::pair<std::string_view, bool> cases[] = {
        {"abc", true},     {"ab", false},     {"inc", false},   {"inc.", false},  {"Inc", true},
        {"co.", false},    {"co", false},     {"group", false}, {"groups", true}, {"corporation", false},
        {"\u00E9", false}, {"\u00E9a", true}, {"", false},
    };
    for (auto [word, significant] : cases) EXPECT_EQ(is_significant_word(word), significant) << word;
}

}  // namespace
}  // namespace skd
