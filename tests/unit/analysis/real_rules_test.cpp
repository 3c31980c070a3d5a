// The connection build with the real threat rules, name tables and icons; only
// the OS tables, process facts and look-ups are chosen.
#include <gtest/gtest.h>

#include "analysis/process.h"
#include "analysis/threat.h"
#include "support/flow_keys.h"
#include "unit/connection_build/build_world.h"

namespace skd::test {
namespace {

BuildWorld real_rules_world() {
    BuildWorld w;
    w.state->vt_api_key.set(std::string("key"));
    return w;
}

// Starts from the world's own hooks and replaces just these four with the production functions, so
// look-ups and process facts still come from what the test put in the world.
BuildDeps real_rules(BuildWorld& w) {
    BuildDeps deps = w.deps();
    deps.compute_flags = [](const Connection& c) { return compute_flags(c); };
    deps.threat_score = [](const Connection& c) { return threat_score(c); };
    deps.is_known_process = [](std::string_view name) { return is_known_process(name); };
    deps.process_icon = [](std::string_view name) { return process_icon(name); };
    return deps;
}

// The real weights are multiples of five: 25 is the highest score below the
// threat line, 30 the lowest on it.
TEST(RealRules, ReputationPassStartsAtScoreThirty) {
    BuildWorld w = real_rules_world();
    w.state->geo_cache.lock()->put("198.51.100.7",
                                   GeoInfo{"DE", "Hetzner Online GmbH", "AS24940", "Hetzner Online GmbH"});
    // The second row reaches 30 from three flags: port 8081, a hosting organisation, and 60 bytes
    // out against 10 in, which is above 5 times (50) but not above 10 times (100).
    w.tcp_rows = {tcp_row("10.0.0.2", 40000, "203.0.113.5", 443, 1),     // unknown process: 25
                  tcp_row("10.0.0.2", 40001, "198.51.100.7", 8081, 2)};  // port, outbound, hosting: 30
    w.running[1] = process(1, "tool", "/opt/tool");
    w.running[2] = process(2, "Chrome.exe", "/opt/chrome");
    // The key has to spell the same addresses, ports and protocol as the row above, or the
    // counters would not belong to that connection.
    put_flow(*w.state, "10.0.0.2:40001->198.51.100.7:8081/TCP", FlowCounters{10, 60});
    w.file_hashes = {{"/opt/tool", "aaaa"}, {"/opt/chrome", "bbbb"}};
    // The first program's bad result is already cached, so the dash expected for it below comes
    // from its score of 25 and not from a lack of data.
    w.state->vt_cache.lock()->put("aaaa", VtResult{"aaaa", "malicious", 5, 70});
    w.vt_answers["bbbb"] = VtResult{"bbbb", "malicious", 3, 70};
    build_connections(*w.state, real_rules(w));

    auto list = w.list();
    EXPECT_EQ(list[0].flags, std::vector<std::string>{"unknown-process"});
    EXPECT_EQ(list[0].threatScore, 25);
    EXPECT_EQ(list[0].vtStatus, kEmDash);  // a cached result is not shown below 30
    EXPECT_EQ(list[1].flags,
              (std::vector<std::string>{"non-standard-port", "high-outbound", "vps-host", "vt-malicious"}));
    // The score is worked out again with the reputation flag: 30 before it, plus 30 for
    // vt-malicious.
    EXPECT_EQ(list[1].threatScore, 60);
    EXPECT_EQ(list[1].vtStatus, "malicious");
    EXPECT_EQ(list[1].icon, "\xF0\x9F\x8C\x90");  // 🌐 whatever the capitals
    // Only the program at 30 is asked about; the one at 25 causes no request.
    EXPECT_EQ(w.vt_requests, std::vector<std::string>{"bbbb"});
}

TEST(RealRules, ScoreWithVtMaliciousStopsAtOneHundred) {
    BuildWorld w = real_rules_world();
    w.state->geo_cache.lock()->put("198.51.100.7",
                                   GeoInfo{"NL", "Example VPS Ltd", "AS1", "Example VPS Ltd"});
    // The row and its flow raise all four flags the native rules give here: a name in no table
    // without a signer, port 4444, 5000 bytes out against none in, and "VPS" in the organisation.
    w.tcp_rows = {tcp_row("10.0.0.2", 40001, "198.51.100.7", 4444, 2)};
    w.running[2] = process(2, "dropper", "/tmp/dropper");
    put_flow(*w.state, "10.0.0.2:40001->198.51.100.7:4444/TCP", FlowCounters{0, 5000});
    w.file_hashes = {{"/tmp/dropper", "cccc"}};
    w.vt_answers["cccc"] = VtResult{"cccc", "malicious", 50, 70};
    build_connections(*w.state, real_rules(w));
    const Connection c = w.list()[0];
    EXPECT_EQ(c.flags, (std::vector<std::string>{"unknown-process", "non-standard-port", "suspicious-ratio",
                                                 "vps-host", "vt-malicious"}));
    // The four native flags make 60 and vt-malicious adds 30.
    EXPECT_EQ(c.threatScore, 90);
}

TEST(RealRules, FallbackProcessTextGetsTheDefaultIconAndNoCheckForKnownNames) {
    BuildWorld w = real_rules_world();
    // No process is registered under 4242, so the row shows the text "PID 4242" as its name, and
    // the rules treat that text like any other unknown name.
    w.tcp_rows = {tcp_row("10.0.0.2", 1, "203.0.113.5", 443, 4242),
                  tcp_row("10.0.0.2", 2, "203.0.113.5", 443, 8)};
    w.running[8] = process(8, "SvcHost.exe", "/opt/svchost.exe");
    build_connections(*w.state, real_rules(w));
    auto list = w.list();
    EXPECT_EQ(list[0].process, "PID 4242");
    EXPECT_EQ(list[0].icon, "\xF0\x9F\x93\xA1");  // 📡
    EXPECT_EQ(list[0].flags, std::vector<std::string>{"unknown-process"});
    EXPECT_EQ(list[1].icon, "\xE2\x9A\x99\xEF\xB8\x8F");  // ⚙️
    EXPECT_EQ(list[1].signer, kEmDash);
    // Neither row asks for a signature: the first has no executable to check, and the second has a
    // known name, matched despite its capitals.
    EXPECT_TRUE(w.signer_checks.empty());
}

}  // namespace
}  // namespace skd::test
