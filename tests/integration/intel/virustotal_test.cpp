/*
 * Drives vt_lookup against a scripted local service and checks the result it returns together with
 * the warning it logs. A table of answers covers verdicts, missing data, malformed JSON and HTTP
 * statuses, and its test runs every row through one server and one log. The remaining tests look
 * at the request itself and at failures around it: an unusable key, an unknown certificate
 * authority, silence and an endless body. In each of them the answer is scripted under the path
 * that holds the file hash, and that has to happen before the look-up.
 */
#include "intel/virustotal.h"

#include <gtest/gtest.h>

#include "support/local_services.h"
#include "support/log_capture.h"

namespace skd {
namespace {

using test::ScriptedAnswer;

// Pastes the stats text in unchanged, so rows can pass repeated keys or wrong types; the three
// closing braces end attributes, data and the outer object.
std::string stats_body(const std::string& stats) {
    return R"({"data":{"type":"file","attributes":{"last_analysis_stats":)" + stats + "}}}";
}

struct VtCase {
    const char* name;
    ScriptedAnswer answer;
    VtResult expected;    // hash filled in by the test
    const char* warning;  // exact text; nullptr: no log line
    // Compared only when warning is null, and only with the start of the line, for messages whose
    // tail is not pinned down. The default lets rows without a prefix leave it out.
    const char* warning_prefix = nullptr;
};

// The first number is malicious plus suspicious, the second adds undetected and harmless: 0+2
// gives 2, and 2+60+8 gives 70. Other keys, such as timeout, are left out of the total. In the
// wrapping row 4294967295+1 becomes 0 and the total 0+2+0 is 2, yet the verdict stays "malicious",
// so it cannot rest on the sum. Data, attributes or stats that are absent or null mean "not-found"
// without a warning, while a stats object lacking a count is an error.
const VtCase kVtCases[] = {
    {"suspicious",
     {200, stats_body(R"({"malicious":0,"suspicious":2,"undetected":60,"harmless":8})")},
     {"", "suspicious", 2, 70},
     nullptr},
    {"malicious_with_extra_keys",
     {200,
      stats_body(
          R"({"harmless":0,"type-unsupported":4,"malicious":1,"suspicious":0,"undetected":5,"timeout":2})")},
     {"", "malicious", 1, 6},
     nullptr},
    {"clean",
     {200, stats_body(R"({"malicious":0,"suspicious":0,"undetected":3,"harmless":1})")},
     {"", "clean", 0, 4},
     nullptr},
    {"sums_wrap_in_32_bits",
     {200, stats_body(R"({"malicious":4294967295,"suspicious":1,"undetected":2,"harmless":0})")},
     {"", "malicious", 0, 2},
     nullptr},
    {"empty_object", {200, "{}"}, {"", "not-found", 0, 0}, nullptr},
    {"data_null", {200, R"({"data":null})"}, {"", "not-found", 0, 0}, nullptr},
    {"no_attributes", {200, R"({"data":{"id":"x"}})"}, {"", "not-found", 0, 0}, nullptr},
    {"attributes_null", {200, R"({"data":{"attributes":null}})"}, {"", "not-found", 0, 0}, nullptr},
    {"stats_null",
     {200, R"({"data":{"attributes":{"last_analysis_stats":null}}})"},
     {"", "not-found", 0, 0},
     nullptr},
    {"missing_harmless",
     {200, stats_body(R"({"malicious":0,"suspicious":0,"undetected":3})")},
     {"", "error", 0, 0},
     nullptr,
     "VT: failed to parse response: missing field `harmless`"},
    {"repeated_key",
     {200, stats_body(R"({"malicious":0,"malicious":1,"suspicious":0,"undetected":3,"harmless":1})")},
     {"", "error", 0, 0},
     nullptr,
     "VT: failed to parse response: duplicate field `malicious`"},
    {"count_of_wrong_type",
     {200, stats_body(R"({"malicious":"1","suspicious":0,"undetected":3,"harmless":1})")},
     {"", "error", 0, 0},
     nullptr,
     "VT: failed to parse response: invalid type: string \"1\", expected u32"},
    {"data_of_wrong_type",
     {200, R"({"data":[]})"},
     {"", "error", 0, 0},
     nullptr,
     "VT: failed to parse response: invalid type: sequence, expected struct VtData"},
    {"not_json", {200, "<html>busy</html>"}, {"", "error", 0, 0}, nullptr, "VT: failed to parse response: "},
    {"trailing_text", {200, "{} x"}, {"", "error", 0, 0}, nullptr, "VT: failed to parse response: "},
    {"not_found", {404, R"({"error":{"code":"NotFoundError"}})"}, {"", "not-found", 0, 0}, nullptr},
    {"rate_limited", {429, ""}, {"", "pending", 0, 0}, "VT: rate limited"},
    {"unauthorized",
     {401, R"({"error":{}})"},
     {"", "error", 0, 0, "invalid API key"},
     "VT: unexpected status 401"},
    {"forbidden", {403, ""}, {"", "error", 0, 0, "invalid API key"}, "VT: unexpected status 403"},
    {"server_error", {500, ""}, {"", "error", 0, 0}, "VT: unexpected status 500"},
    {"redirect_not_followed", {302, ""}, {"", "error", 0, 0}, "VT: unexpected status 302"},
};

class VtLookup : public ::testing::Test {
protected:
    test::LocalServices services;
    test::LogCapture logs;
};

// All rows share one server and one log, so each row needs a hash of its own and must look only at
// the log lines it added.
TEST_F(VtLookup, AnswersBecomeResultsAndWarnings) {
    int n = 0;
    for (const VtCase& c : kVtCases) {
        SCOPED_TRACE(c.name);
        const std::string number = std::to_string(n++);
        // Pads the row number to 64 characters: row 0 becomes 63 times "a" and "0", row 12 becomes
        // 62 times "a" and "12". Each row thus has its own path and cannot get another row's
        // answer.
        const std::string hash = std::string(64 - number.size(), 'a') + number;
        services.server.answer("/api/v3/files/" + hash, c.answer);
        // Taken before the look-up, so that the lines after this position are the ones this row
        // caused.
        const auto before = logs.lines().size();

        VtResult result = vt_lookup(hash, "key-123");

        VtResult expected = c.expected;
        expected.hash = hash;
        EXPECT_EQ(result, expected);
        // One copy supplies both iterators below; begin and end have to come from the same
        // container.
        auto lines = logs.lines();
        std::vector<test::LogLine> fresh(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
        if (!c.warning && !c.warning_prefix) {
            // The text after the check is evaluated only when the check fails, that is when fresh
            // has a first element.
            EXPECT_TRUE(fresh.empty()) << fresh.front().text;
            continue;
        }
        // Ends the whole test on a mismatch, because fresh[0] is read next; the rows after it are
        // then not run.
        ASSERT_EQ(fresh.size(), 1u);
        EXPECT_EQ(fresh[0].level, log::Level::Warn);
        EXPECT_EQ(fresh[0].target, log::target::kVirusTotal);
        if (c.warning) {
            EXPECT_EQ(fresh[0].text, c.warning);
        } else {
            EXPECT_TRUE(fresh[0].text.starts_with(c.warning_prefix)) << fresh[0].text;
        }
    }
}

// Counting the headers catches a second accept line or a user-agent added by the HTTP client,
// which comparing values alone would miss. The key holds a space to show that it arrives
// unchanged.
TEST_F(VtLookup, SendsExactlyTheDocumentedRequest) {
    const std::string hash(64, 'b');
    services.server.answer("/api/v3/files/" + hash, {404, ""});
    vt_lookup(hash, "secret key");

    auto requests = services.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/api/v3/files/" + hash);
    EXPECT_EQ(r.header("x-apikey"), "secret key");
    EXPECT_EQ(r.count("accept"), 1u);
    EXPECT_EQ(r.header("accept"), "application/json");
    EXPECT_EQ(r.count("user-agent"), 0u);
    EXPECT_EQ(r.count("content-length"), 0u);
}

// The line break in the key would end the x-apikey header and begin another one. The look-up gives
// the same result as a 401 answer, but no request reaches the server, and the warning must not
// contain any text of the key.
TEST_F(VtLookup, KeyThatCannotBeAHeaderFailsWithoutSendingOrLoggingIt) {
    const std::string hash(64, 'c');
    VtResult result = vt_lookup(hash, "abc\r\nx-injected: 1");
    EXPECT_EQ(result, (VtResult{hash, "error", 0, 0, "invalid API key"}));
    EXPECT_TRUE(services.server.requests().empty());
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_TRUE(logs.lines()[0].text.starts_with("VT: request failed: ")) << logs.lines()[0].text;
    EXPECT_EQ(logs.lines()[0].text.find("abc"), std::string::npos);
}

TEST_F(VtLookup, UntrustedCertificateIsARequestFailure) {
    test::ScratchDir other;
    test::TestCa stranger(other.path());
    test::EnvOverride env;
    // Points the client at the certificate of an authority that did not sign the local service's
    // certificate; this has to be set before the look-up connects.
    env.set("SSL_CERT_FILE", stranger.ca_file().string());
    const std::string hash(64, 'd');
    // Had the connection been accepted, this body would give "not-found", as in the empty_object
    // row, so the error below shows that the answer was never used.
    services.server.answer("/api/v3/files/" + hash, {200, "{}"});

    EXPECT_EQ(vt_lookup(hash, "k"), (VtResult{hash, "error", 0, 0, "service unreachable"}));
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_TRUE(logs.lines()[0].text.starts_with("VT: request failed: ")) << logs.lines()[0].text;
}

// Silence ends in the same result and the same kind of warning as a failed certificate check:
// callers see "service unreachable" for both.
TEST_F(VtLookup, ServerThatNeverAnswersIsARequestFailure) {
    const std::string hash(64, 'e');
    services.server.answer("/api/v3/files/" + hash, {200, "", ScriptedAnswer::Mode::NeverAnswer});

    EXPECT_EQ(vt_lookup(hash, "k"), (VtResult{hash, "error", 0, 0, "service unreachable"}));
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_TRUE(logs.lines()[0].text.starts_with("VT: request failed: ")) << logs.lines()[0].text;
}

// A service that sends without end: the client stops reading at its bound (16
// MiB) and the look-up fails with the parse warning, long before its time-out.
TEST_F(VtLookup, EndlessAnswerStopsAtTheBound) {
    const std::string hash(64, 'f');
    services.server.answer("/api/v3/files/" + hash, {200, "", ScriptedAnswer::Mode::Endless});

    // The last field stays empty here: the service did answer, so this counts as an unusable body
    // and not as "service unreachable".
    EXPECT_EQ(vt_lookup(hash, "k"), (VtResult{hash, "error", 0, 0}));
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].text, "VT: failed to parse response: the answer is longer than 16777216 bytes");
    // What the server got out before the client hung up: the bound and what the
    // socket buffers held.
    EXPECT_GE(services.server.endless_bytes(), 16u << 20);
    // Four times the bound, which leaves 48 MiB for data already on its way when the client hung
    // up.
    EXPECT_LT(services.server.endless_bytes(), 64u << 20);
}

}  // namespace
}  // namespace skd
