/*
 * Checks the two JSON forms of the records and the values a new application state starts with. The
 * same record goes through to_json_text, whose keys keep their declared order, and to_json_value,
 * whose keys come out sorted. The dump functions then turn either form into a string, and
 * byte-exact comparisons pin the order, the nulls and the treatment of non-ASCII or invalid bytes.
 * The state tests read each member through its lock, copy or load.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "state/app_state.h"
#include "state/json_forms.h"

namespace skd {
namespace {

// Returns the keys in the object's own iteration order, which is the very thing under test, so
// nothing is sorted here. It needs only begin, end and key(), and so serves both JSON forms.
std::vector<std::string> keys_of(const auto& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

TEST(JsonForms, ConnectionTextKeepsDeclaredOrderValueSortsKeys) {
    Connection c;
    c.id = "a";
    c.flags = {"non-standard-port"};
    c.threatScore = 15;
    auto text = to_json_text(c);
    auto value = to_json_value(c);
    std::vector<std::string> declared = {
        "id",        "proto",     "localIp", "localPort", "ip",           "port",   "hostname",
        "process",   "pid",       "icon",    "country",   "org",          "asn",    "bytesIn",
        "bytesOut",  "domainAge", "infra",   "flags",     "threatScore",  "signer", "source",
        "firstSeen", "lastSeen",  "state",   "vtStatus",  "vtDetections", "vtTotal"};
    EXPECT_EQ(keys_of(text), declared);
    // The comparison goes by bytes, so capitals sort before small letters: vtDetections, vtStatus,
    // vtTotal ends the list because D < S < T at the third character.
    auto sorted = declared;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(keys_of(value), sorted);
    EXPECT_EQ(sorted.front(), "asn");
    EXPECT_EQ(sorted.back(), "vtTotal");
    EXPECT_EQ(value.dump(), dump_compact(value));
    EXPECT_EQ(text["threatScore"], 15);
}

TEST(JsonForms, DnsEntryWithoutAnswers) {
    DnsEntry e;
    e.id = "dns-1-1-example.com";
    e.domain = "example.com";
    e.type = "A";
    e.process = kEmDash;
    // An unset ttl is written as null and an empty answer list as [], so the reader finds the same
    // keys in every entry. The dash goes out as its three raw UTF-8 bytes, not as an escape.
    EXPECT_EQ(dump_compact(to_json_text(e)),
              "{\"id\":\"dns-1-1-example.com\",\"timestamp\":\"\",\"domain\":\"example.com\",\"type\":\"A\","
              "\"responseIps\":[],\"ip\":\"\",\"ttl\":null,\"process\":\"\xE2\x80\x94\",\"pid\":0,"
              "\"suspicious\":false}");
    e.ttl = 300;
    EXPECT_EQ(keys_of(to_json_value(e)),
              (std::vector<std::string>{"domain", "id", "ip", "pid", "process", "responseIps", "suspicious",
                                        "timestamp", "ttl", "type"}));
    EXPECT_EQ(to_json_value(e)["ttl"], 300);
}

TEST(JsonForms, AdapterAndInvalidUtf8) {
    EXPECT_EQ(dump_compact(to_json_text(CaptureAdapter{"lo", "No description"})),
              R"({"name":"lo","description":"No description"})");
    Connection c;
    // The byte FF cannot occur in UTF-8. The dump puts U+FFFD (EF BF BD) in its place, where the
    // JSON library's default dump would throw.
    c.hostname = "bad\xFF";
    EXPECT_NE(dump_compact(to_json_text(c)).find("bad\xEF\xBF\xBD"), std::string::npos);
}

// The page's text carries the same values in ASCII only.
TEST(JsonForms, TextForThePageIsAsciiWithTheSameValues) {
    Connection c;
    c.process = "caf\xC3\xA9.exe";
    c.icon = "\xF0\x9F\x93\xA1";  // U+1F4E1, outside the basic plane
    c.country = kEmDash;
    c.hostname = "bad\xFF";
    const std::string text = dump_for_page(to_json_text(std::vector<Connection>{c}));
    // Where char is signed, bytes from 0x80 up are negative, so ch > 0 refuses them as well as
    // NUL.
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char ch) { return ch > 0 && ch < 0x7F; }));
    // U+1F4E1 less 0x10000 is 0xF4E1. Its upper ten bits, 0x3D, give d83d and its lower ten, 0xE1,
    // give dce1.
    EXPECT_NE(text.find(R"("icon":"\ud83d\udce1")"), std::string::npos);
    // Parsing undoes the escapes, so the valid strings come back byte for byte, while the hostname
    // comes back in its repaired form.
    auto back = nlohmann::json::parse(text)[0];
    EXPECT_EQ(back["process"], c.process);
    EXPECT_EQ(back["icon"], c.icon);
    EXPECT_EQ(back["country"], kEmDash);
    EXPECT_EQ(back["hostname"], "bad\xEF\xBF\xBD");
}

TEST(AppState, InitialValues) {
    auto state = create_app_state();
    // The guard from each lock() is a temporary that ends with its own check, so the next line can
    // lock again.
    EXPECT_TRUE(state->connections.lock()->empty());
    EXPECT_TRUE(state->dns_log.lock()->empty());
    EXPECT_FALSE(state->capturing.copy());
    EXPECT_FALSE(state->geo_enabled.copy());
    EXPECT_TRUE(state->notifications_enabled.copy());
    EXPECT_FALSE(state->vt_api_key.copy().has_value());
    EXPECT_EQ(state->bytes_in.load(), 0u);
    EXPECT_EQ(state->bytes_out.load(), 0u);
    EXPECT_FALSE(state->stop_flag->load());
    // These limits decide when the oldest entries start to be evicted; the cache tests run with
    // the same four sizes.
    EXPECT_EQ(state->host_names.lock()->capacity(), 10000u);
    EXPECT_EQ(state->geo_cache.lock()->capacity(), 5000u);
    EXPECT_EQ(state->vt_cache.lock()->capacity(), 1000u);
    EXPECT_EQ(state->hash_cache.lock()->capacity(), 1000u);
    EXPECT_EQ(state->notified.lock()->capacity(), 500u);
    EXPECT_TRUE(state->host_names.lock()->empty());
    EXPECT_TRUE(state->geo_cache.lock()->empty());
    EXPECT_TRUE(state->vt_cache.lock()->empty());
    EXPECT_TRUE(state->hash_cache.lock()->empty());
    EXPECT_EQ(state->notified.lock()->size(), 0u);
    EXPECT_TRUE(state->processes.lock()->empty());
    EXPECT_TRUE(state->flow_bytes.lock()->empty());
    EXPECT_FALSE(state->vt_throttle.lock()->last_request);
    EXPECT_EQ(state->vt_throttle.lock()->min_interval, std::chrono::seconds(16));
    EXPECT_TRUE(state->geo_limiter.lock()->call_times.empty());
    EXPECT_FALSE(state->resolver_tx.lock()->has_value());
    EXPECT_TRUE(state->udp_owners.lock()->empty());
}

TEST(EnrichmentRecords, FreshValues) {
    ProcessInfo p;
    EXPECT_FALSE(p.signer);
    EXPECT_FALSE(p.sig_valid);
    EXPECT_FALSE(p.sig_checked);
    VtResult v;
    EXPECT_EQ(v.detections, 0u);
    EXPECT_EQ(v.total, 0u);
}

}  // namespace
}  // namespace skd
