/*
 * Runs geo_lookup_batch against a scripted local server and checks three things together: the
 * entries it returns, the calls recorded in the limiter, and the lines it logs. Each test scripts
 * answers by request path, runs one batch, then compares what the server saw with the limiter and
 * the log. The table test covers how single answers are read, and the other tests cover the limits
 * of a batch: empty, repeated, over the call limit, stalled or endless. Scripting has to come
 * before the batch, because the look-up sends its requests while it runs.
 */
#include "intel/geoip.h"

#include <gtest/gtest.h>

#include "support/local_services.h"
#include "support/log_capture.h"

namespace skd {
namespace {

using test::ScriptedAnswer;

// GoogleTest builds a new fixture for each test, so requests, log lines and recorded calls start
// empty and the exact counts below hold in whatever order the tests run.
class GeoLookup : public ::testing::Test {
protected:
    test::LocalServices services;
    test::LogCapture logs;
    GeoRateLimiter limiter;

    // The address goes into the path unescaped, so 2001:db8::3 is asked for as /2001:db8::3/json,
    // colons included.
    std::string path_of(const std::string& address) { return "/" + address + "/json"; }
};

struct GeoCase {
    const char* address;
    ScriptedAnswer answer;
    std::optional<GeoInfo> expected;  // nothing: no entry
    // True in the rows with status 200, even when the body is unusable; the rows with 429, 404 and
    // 599 leave the limiter untouched.
    bool counted;
    const char* warning_tail;  // after "<host> returned status "; nullptr: no log line
};

// The org text is split only at an upper-case AS number followed by a space: "AS15169 Google LLC"
// gives "AS15169" and "Google LLC". "as3320 Deutsche Telekom AG" and a bare "AS13335" stay whole
// and leave the number empty. One of country and org is enough for an entry, but a null country
// with no org gives none.
const GeoCase kGeoCases[] = {
    {"198.51.100.1",
     {200, R"({"ip":"198.51.100.1","country":"US","org":"AS15169 Google LLC"})"},
     GeoInfo{"US", "Google LLC", "AS15169", "Google LLC"},
     true,
     nullptr},
    {"198.51.100.2",
     {200, R"({"country":"DE","org":"as3320 Deutsche Telekom AG"})"},
     GeoInfo{"DE", "as3320 Deutsche Telekom AG", "", "as3320 Deutsche Telekom AG"},
     true,
     nullptr},
    {"2001:db8::3", {200, R"({"org":"AS13335"})"}, GeoInfo{"", "AS13335", "", "AS13335"}, true, nullptr},
    {"198.51.100.4", {200, R"({"country":"FR","bogon":false})"}, GeoInfo{"FR", "", "", ""}, true, nullptr},
    {"198.51.100.5",
     {200, R"({"country":"NL","org":"AS64500 Example Hosting B.V. - NL"})"},
     GeoInfo{"NL", "Example Hosting B.V. - NL", "AS64500", "Example Hosting B.V. - NL"},
     true,
     nullptr},
    {"198.51.100.6",
     {429, R"({"error":"rate"})"},
     std::nullopt,
     false,
     "429 Too Many Requests for 198.51.100.6"},
    {"198.51.100.7", {404, ""}, std::nullopt, false, "404 Not Found for 198.51.100.7"},
    {"198.51.100.8", {200, "<html>not json</html>"}, std::nullopt, true, nullptr},
    {"198.51.100.9", {200, R"({"country":null})"}, std::nullopt, true, nullptr},
    {"198.51.100.10",
     {599, "", ScriptedAnswer::Mode::Respond, ""},
     std::nullopt,
     false,
     "599 <unknown status code> for 198.51.100.10"},
};

// The checks pair request i with row i, so they also prove that addresses are asked in list order.
// The literals 10 and 5 belong to the table: ten rows, the first five of which expect an entry.
TEST_F(GeoLookup, TriesTheFirstTenAddressesAndReadsEachAnswer) {
    std::vector<std::string> addresses;
    for (const GeoCase& c : kGeoCases) {
        services.server.answer(path_of(c.address), c.answer);
        addresses.push_back(c.address);
    }
    // Fifteen more addresses make 25 in all. They have good answers scripted, so a request beyond
    // the tenth would show up in both the request count and the entries found.
    for (int i = 11; i <= 25; ++i) {
        addresses.push_back("198.51.100." + std::to_string(i));
        services.server.answer(path_of(addresses.back()), {200, R"({"country":"SE"})"});
    }

    auto found = geo_lookup_batch(addresses, limiter);

    auto requests = services.server.requests();
    // Has to stop the test on a mismatch, since the loop below indexes requests up to 9.
    ASSERT_EQ(requests.size(), 10u);
    std::size_t counted = 0;
    std::vector<std::string> expected_warnings;
    for (std::size_t i = 0; i < 10; ++i) {
        const GeoCase& c = kGeoCases[i];
        SCOPED_TRACE(c.address);
        EXPECT_EQ(requests[i].target, path_of(c.address));
        EXPECT_EQ(requests[i].header("user-agent"), "Skelvardune/1.0");
        EXPECT_EQ(requests[i].header("accept"), "application/json");
        auto it = found.find(c.address);
        if (c.expected) {
            ASSERT_NE(it, found.end());
            EXPECT_EQ(it->second, *c.expected);
        } else {
            EXPECT_EQ(it, found.end());
        }
        if (c.counted) ++counted;
        if (c.warning_tail)
            expected_warnings.push_back(services.server.host_port() + " returned status " + c.warning_tail);
    }
    EXPECT_EQ(found.size(), 5u);
    // Seven of the ten rows count: the five with entries and the two whose 200 body gives none.
    EXPECT_EQ(limiter.call_times.size(), counted);
    // The 429 row is among these answers, so a server's own rate limit does not pause the limiter.
    EXPECT_FALSE(limiter.paused_until);
    EXPECT_EQ(logs.texts(), expected_warnings);
    for (const auto& line : logs.lines()) EXPECT_EQ(line.target, log::target::kGeoip);
}

TEST_F(GeoLookup, EmptyListAsksNothing) {
    EXPECT_TRUE(geo_lookup_batch({}, limiter).empty());
    EXPECT_TRUE(services.server.requests().empty());
    EXPECT_TRUE(limiter.call_times.empty());
    EXPECT_FALSE(limiter.paused_until);
}

// The batch does not merge duplicates before asking: each copy costs a request and a recorded
// call, and only the result, keyed by address, holds it once.
TEST_F(GeoLookup, RepeatedAddressIsAskedTwiceAndKeptOnce) {
    services.server.answer(path_of("192.0.2.1"), {200, R"({"country":"JP"})"});
    auto found = geo_lookup_batch({"192.0.2.1", "192.0.2.1"}, limiter);
    EXPECT_EQ(found.size(), 1u);
    EXPECT_EQ(services.server.requests().size(), 2u);
    EXPECT_EQ(limiter.call_times.size(), 2u);
}

TEST_F(GeoLookup, FullLimiterStopsTheBatchBeforeAnyRequest) {
    // All calls carry the present time, so all of them lie inside the 30-day window. Two addresses
    // give one warning, since the batch ends at the first refusal.
    limiter.call_times.assign(49'000, MonoClock::now());
    auto found = geo_lookup_batch({"192.0.2.1", "192.0.2.2"}, limiter);
    EXPECT_TRUE(found.empty());
    EXPECT_TRUE(services.server.requests().empty());
    EXPECT_TRUE(limiter.paused_until);
    EXPECT_EQ(logs.texts(),
              std::vector<std::string>{
                  "Geo lookup rate limit reached (49000 calls in 30 days); pausing for 1 hour"});
}

TEST_F(GeoLookup, ServerThatNeverAnswersFailsThatAddressOnly) {
    services.server.answer(path_of("192.0.2.1"), {200, "", ScriptedAnswer::Mode::NeverAnswer});
    services.server.answer(path_of("192.0.2.2"), {200, R"({"country":"IT"})"});

    auto found = geo_lookup_batch({"192.0.2.1", "192.0.2.2"}, limiter);

    EXPECT_EQ(found.count("192.0.2.1"), 0u);
    EXPECT_EQ(found.count("192.0.2.2"), 1u);
    EXPECT_EQ(limiter.call_times.size(), 1u);
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_TRUE(logs.lines()[0].text.starts_with("Geo lookup failed for 192.0.2.1: "))
        << logs.lines()[0].text;
}

// The status line and headers are enough for a call to count. The cut-off body is then treated
// like unreadable JSON: no entry and no warning, unlike a server that sends nothing at all.
TEST_F(GeoLookup, AnsweredCallCountsEvenWhenItsBodyNeverArrives) {
    services.server.answer(path_of("192.0.2.1"), {200, R"({"coun)", ScriptedAnswer::Mode::HeadThenStall});

    auto found = geo_lookup_batch({"192.0.2.1"}, limiter);

    EXPECT_TRUE(found.empty());
    EXPECT_EQ(limiter.call_times.size(), 1u);
    EXPECT_TRUE(logs.lines().empty());
}

// An answer without end is read up to the bound (64 KiB) only: the call counts,
// the address gets no entry, and nothing is logged, as for any unreadable body.
TEST_F(GeoLookup, EndlessAnswerStopsAtTheBound) {
    services.server.answer(path_of("192.0.2.2"), {200, "", ScriptedAnswer::Mode::Endless});

    auto found = geo_lookup_batch({"192.0.2.2"}, limiter);

    EXPECT_TRUE(found.empty());
    EXPECT_EQ(limiter.call_times.size(), 1u);
    EXPECT_TRUE(logs.lines().empty());
    // 16 MiB is far above the 64 KiB bound, which leaves room for bytes the server had sent into
    // socket buffers before the client stopped.
    EXPECT_LT(services.server.endless_bytes(), 16u << 20);
}

}  // namespace
}  // namespace skd
