// Geolocation and the record fill of the connection build.
#include <gtest/gtest.h>

#include <set>

#include "build_world.h"
#include "state/json_forms.h"
#include "support/flow_keys.h"
#include "util/time_text.h"

namespace skd::test {
namespace {

// These tests check which addresses count as local, which ones a build sends to geolocation, and
// what the build writes into a connection record. A test fills a BuildWorld with OS rows,
// processes and canned answers, runs build(), then reads list(), whose records stand in the order
// of the rows, so an index names a row. State stays in the world between builds, which is how the
// tests see what is cached or carried over, and advance() moves the clock that stamps the records.
TEST(IsLocalAddress, ExcludedRanges) {
    // The cases sit on both sides of the range edges: febf::1 is the last link-local block and
    // fec0::1 is just past it, 239.x is still multicast and 240.x is not. Private ranges are not
    // local here, an IPv4-mapped loopback is not unwrapped, and text that is no address gives
    // false.
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true},
        {"127.255.255.254", true},
        {"169.254.1.1", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"224.0.0.251", true},
        {"239.255.255.250", true},
        {"::", true},
        {"::1", true},
        {"fe80::1", true},
        {"febf::1", true},
        {"ff02::fb", true},
        {"192.168.1.1", false},
        {"10.0.0.1", false},
        {"0.0.0.1", false},
        {"240.0.0.1", false},
        {"169.253.1.1", false},
        {"fd00::1", false},
        {"fec0::1", false},
        {"::ffff:127.0.0.1", false},
        {"::2", false},
        {"203.0.113.7", false},
        {"not-an-address", false},
        {"", false},
    };
    for (const auto& [address, local] : cases) EXPECT_EQ(is_local_address(address), local) << address;
}

// Local ports count up from 40000, so rows to the same remote address still get different ids. The
// count restarts in each call, so the same position and address give the same id in a later build.
std::vector<TcpRow> rows_to(std::initializer_list<const char*> addresses) {
    std::vector<TcpRow> rows;
    std::uint16_t port = 40000;
    for (const char* a : addresses) rows.push_back(tcp_row("10.0.0.2", port++, a, 443, 0));
    return rows;
}

TEST(Geolocation, OnlyNonLocalUncachedAddressesAreAskedFor) {
    BuildWorld w;
    w.state->geo_enabled.set(true);
    w.state->geo_cache.lock()->put("198.51.100.1", GeoInfo{"NL", "Cached Org", "AS1", "Cached Org"});
    w.tcp_rows = rows_to({"192.168.1.1", "fd00::1", "not-an-address", "198.51.100.1", "127.0.0.5",
                          "169.254.1.1", "224.0.0.251", "fe80::1", "ff02::fb", "192.168.1.1"});
    w.build();
    ASSERT_EQ(w.geo_batches.size(), 1u);
    // Compared as sets, because the order within a batch does not matter. The unparsable text is
    // in it, since it is neither local nor cached.
    EXPECT_EQ(std::set<std::string>(w.geo_batches[0].begin(), w.geo_batches[0].end()),
              (std::set<std::string>{"192.168.1.1", "fd00::1", "not-an-address"}));
    // Row 3 is the cached address: it was not asked for, yet its record is filled from the cache.
    EXPECT_EQ(w.list()[3].country, "NL");
}

// Geolocation on; the service answers for the first of two addresses only.
BuildWorld geo_world(GeoInfo answer) {
    BuildWorld w;
    w.state->geo_enabled.set(true);
    w.geo_answers["203.0.113.9"] = std::move(answer);
    w.tcp_rows = rows_to({"203.0.113.9", "203.0.113.10"});
    return w;
}

TEST(Geolocation, AnswersAreCachedAndFillTheRecord) {
    BuildWorld w = geo_world(GeoInfo{"", "Example Hosting", "AS64500", "Example Hosting"});
    w.build();
    auto list = w.list();
    EXPECT_EQ(list[0].country, kEmDash);  // empty country
    EXPECT_EQ(list[0].org, "Example Hosting");
    EXPECT_EQ(list[0].asn, "AS64500");
    EXPECT_EQ(list[0].infra, "Example Hosting");
    EXPECT_EQ(list[1].org, kEmDash);  // not answered: asked again next build
    EXPECT_EQ(list[1].domainAge, kEmDash);
    // The clock has not moved, so the first address is missing from the second batch because its
    // answer was cached, not because of any wait.
    w.build();
    ASSERT_EQ(w.geo_batches.size(), 2u);
    EXPECT_EQ(w.geo_batches[1], std::vector<std::string>{"203.0.113.10"});
}

TEST(Geolocation, SwitchedOffAsksNothingButKeepsCachedFields) {
    BuildWorld w = geo_world(GeoInfo{"DE", "Org", "AS3", "Org"});
    w.build();
    // The switch stops the asking but not the reading of the cache: the answered row keeps "DE",
    // the unanswered one keeps its dash.
    w.state->geo_enabled.set(false);
    w.build();
    EXPECT_EQ(w.geo_batches.size(), 1u);
    auto list = w.list();
    EXPECT_EQ(list[0].country, "DE");
    EXPECT_EQ(list[0].asn, "AS3");
    EXPECT_EQ(list[1].country, kEmDash);
}

TEST(Geolocation, NothingNewMakesNoBatch) {
    BuildWorld w;
    w.state->geo_enabled.set(true);
    w.tcp_rows = rows_to({"127.0.0.5"});
    w.build();
    // With no address left to ask for, the look-up is not called at all, rather than called with
    // an empty batch.
    EXPECT_TRUE(w.geo_batches.empty());
}

TEST(RecordFill, FirstSeenIsCarriedById) {
    BuildWorld w;
    w.tcp_rows = rows_to({"203.0.113.1", "203.0.113.2"});
    std::string t0 = time_of_day_text(w.wall);
    w.build();
    for (const auto& c : w.list()) {
        EXPECT_EQ(c.firstSeen, t0);
        EXPECT_EQ(c.lastSeen, t0);
    }
    w.advance(std::chrono::seconds(5));
    std::string t1 = time_of_day_text(w.wall);
    // The remaining row gets port 40000 again and so keeps its id, which is what carries t0 over.
    w.tcp_rows = rows_to({"203.0.113.1"});
    w.build();
    EXPECT_EQ(w.list()[0].firstSeen, t0);
    EXPECT_EQ(w.list()[0].lastSeen, t1);

    w.advance(std::chrono::seconds(5));
    std::string t2 = time_of_day_text(w.wall);
    // The second row has the id it had in the first build, but the build in between did not list
    // it. First-seen times come from the previous list alone, so it gets t2 and not t0.
    w.tcp_rows = rows_to({"203.0.113.1", "203.0.113.2"});  // the second one comes back: seen anew
    w.build();
    EXPECT_EQ(w.list()[1].firstSeen, t2);
    EXPECT_EQ(w.list()[0].firstSeen, t0);
}

TEST(RecordFill, RepeatedIdsShareTheFirstSeenOfTheLaterPreviousRecord) {
    BuildWorld w;
    w.tcp_rows = rows_to({"203.0.113.1", "203.0.113.1", "203.0.113.2"});
    // rows_to gave this row port 40001; with 40000 both rows have the same id, while the third
    // keeps 40002 and is new.
    w.tcp_rows[1].local_port = w.tcp_rows[0].local_port;  // the OS table listed one socket twice
    const std::string id = w.tcp_rows[0].local_ip + ":40000->203.0.113.1:443/TCP";
    Connection earlier, later;
    earlier.id = later.id = id;
    earlier.firstSeen = "01:00:00";
    later.firstSeen = "02:00:00";
    // Both old records have the same id, so the one further back in the list decides: "02:00:00".
    w.state->connections.set({earlier, later});
    w.build();
    auto list = w.list();
    // Rows with equal ids are not merged; both stay in the list.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, id);
    EXPECT_EQ(list[0].firstSeen, "02:00:00");
    EXPECT_EQ(list[1].firstSeen, "02:00:00");
    EXPECT_EQ(list[2].firstSeen, time_of_day_text(w.wall));
}

TEST(RecordFill, EveryFieldOfATcpRecord) {
    BuildWorld w;
    w.tcp_rows = {tcp_row("192.0.2.10", 777, "198.51.100.7", 8443, 12, "ESTABLISHED")};
    w.running[12] = process(12, "chrome.exe");
    w.flags_by_process["chrome.exe"] = {"non-standard-port", "high-outbound"};
    // The key must equal the record's id for the counters to reach it. Having a captured flow also
    // makes the source "npcap" instead of "os-table".
    put_flow(*w.state, "192.0.2.10:777->198.51.100.7:8443/TCP", FlowCounters{10, 60});
    w.build();
    const Connection c = w.list().at(0);
    std::string now = time_of_day_text(w.wall);
    Connection expected;
    expected.id = "192.0.2.10:777->198.51.100.7:8443/TCP";
    expected.proto = "HTTPS";
    expected.localIp = "192.0.2.10";
    expected.localPort = 777;
    expected.ip = "198.51.100.7";
    expected.port = 8443;
    // No name is set up for the address, so the address itself is shown.
    expected.hostname = "198.51.100.7";
    expected.process = "chrome.exe";
    expected.pid = 12;
    expected.icon = "\xF0\x9F\x8C\x90";
    expected.country = expected.org = expected.asn = expected.infra = kEmDash;
    expected.bytesIn = 10;
    expected.bytesOut = 60;
    expected.domainAge = kEmDash;
    expected.flags = {"non-standard-port", "high-outbound"};
    expected.threatScore = 20;
    expected.signer = kEmDash;
    expected.source = "npcap";
    expected.firstSeen = expected.lastSeen = now;
    expected.state = "ESTABLISHED";
    expected.vtStatus = kEmDash;
    // Comparing the JSON texts covers all serialized fields at once, including those left at their
    // defaults in expected.
    EXPECT_EQ(dump_compact(to_json_text(c)), dump_compact(to_json_text(expected)));
}

// A socket whose owner is not found yet gets no verdict: no flags, score 0, the
// owner shown as not yet known; one the system reports no process for (PID 0)
// is judged as before; once its owner is known, the row is judged like any other.
TEST(RecordFill, NoVerdictWithoutAnOwner) {
    struct Case {
        const char* what;
        std::uint32_t pid;
        std::string process;
        std::uint32_t shown_pid;
        std::vector<std::string> flags;
    };
    // The first two cases both show PID 0; the process text and the flags tell them apart.
    const Case cases[] = {
        {"owner not yet found", kOwnerNotYetKnown, kEmDash, 0, {}},
        {"no owner by the system", 0, "PID 0", 0, {"unknown-process", "non-standard-port"}},
        {"owner found", 77, "updater", 77, {"unknown-process", "non-standard-port"}},
    };
    for (const auto& c : cases) {
        BuildWorld w;
        w.tcp_rows = {tcp_row("192.0.2.10", 777, "198.51.100.7", 4444, c.pid)};
        w.running[77] = process(77, "updater", "/opt/updater");
        // The stand-in rules would flag any process text, the dash included.
        for (const char* name : {kEmDash, "PID 0", "updater"})
            w.flags_by_process[name] = {"unknown-process", "non-standard-port"};
        w.build();
        const Connection row = w.list().at(0);
        EXPECT_EQ(row.process, c.process) << c.what;
        EXPECT_EQ(row.pid, c.shown_pid) << c.what;
        EXPECT_EQ(row.flags, c.flags) << c.what;
        EXPECT_EQ(row.threatScore, c.flags.empty() ? 0 : 35) << c.what;
        EXPECT_EQ(row.signer, kEmDash) << c.what;
        // The marker for an unknown owner is no real PID and must not reach the process look-up.
        EXPECT_EQ(std::ranges::count(w.process_info_calls, kOwnerNotYetKnown), 0) << c.what;
    }
}

}  // namespace
}  // namespace skd::test
