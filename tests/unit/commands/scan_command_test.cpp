#include <gtest/gtest.h>

#include "commands/file_reputation.h"

namespace skd {
namespace {

// Stands in for the hash and the web look-up so the cache rules can be shown
// one call at a time; the integration suite runs the real ones against a local
// HTTPS server.
struct FakeService {
    std::map<std::string, std::string> hashes;  // path → hash; absent: unreadable
    std::vector<VtResult> answers;              // handed out in order
    int hash_calls = 0;
    int lookups = 0;
    std::string last_key;
    std::map<std::string, platform::FileIdentity> images;  // path → what runs there; absent: one of its own

    ImageKey image_key(const std::string& path) const {
        auto it = images.find(path);
        return ImageKey{path, it != images.end() ? it->second
                                                 : platform::FileIdentity{1, std::hash<std::string>{}(path)}};
    }

    FileReputation service() {
        return FileReputation{[this](std::uint32_t, const std::string& path) { return image_key(path); },
                              [this](std::uint32_t, const ImageKey& key) -> std::optional<std::string> {
                                  ++hash_calls;
                                  auto it = hashes.find(key.path);
                                  if (it == hashes.end()) return std::nullopt;
                                  return it->second;
                              },
                              [this](const std::string& hash, const std::string& key) {
                                  last_key = key;
                                  VtResult r = answers.at(static_cast<std::size_t>(lookups++));
                                  r.hash = hash;
                                  return r;
                              }};
    }
};

class ScanVt : public ::testing::Test {
protected:
    std::shared_ptr<AppState> state = create_app_state();
    FakeService fake;

    void add_process(std::uint32_t pid, std::optional<std::string> path) {
        ProcessInfo info;
        info.name = "app.exe";
        info.exe_path = std::move(path);
        info.pid = pid;
        state->processes.lock()->emplace(pid, info);
    }
    Result<nlohmann::json> scan(std::uint32_t pid) { return scan_vt_with(fake.service(), pid, *state); }
};

TEST_F(ScanVt, ErrorSentences) {
    add_process(10, std::nullopt);
    add_process(11, "/gone/app.exe");
    EXPECT_EQ(scan(10).error(), "No VirusTotal API key set. Add one in Settings.")
        << "checked before the PID";
    state->vt_api_key.set("key");
    EXPECT_EQ(scan(99).error(), "Process not found in cache");
    EXPECT_EQ(scan(10).error(), "No binary path available for this process");
    EXPECT_EQ(scan(11).error(), "Failed to read binary file for hashing");
    EXPECT_EQ(fake.lookups, 0);
    EXPECT_EQ(state->hash_cache.lock()->size(), 0u);
}

TEST_F(ScanVt, CacheRulesPerStatus) {
    state->vt_api_key.set("the-key");
    add_process(1, "/bin/one");
    add_process(2, "/bin/two");
    add_process(3, "/bin/three");
    fake.hashes = {{"/bin/one", "aa"}, {"/bin/two", "bb"}, {"/bin/three", "cc"}};
    fake.answers = {{"", "clean", 0, 70},
                    {"", "pending", 0, 0},
                    {"", "malicious", 5, 70},
                    {"", "error", 0, 0, "invalid API key"},
                    {"", "not-found", 0, 0}};

    EXPECT_EQ(scan(1).value().dump(),
              R"({"cached":false,"detections":0,"hash":"aa","status":"clean","total":70})");
    EXPECT_EQ(scan(1).value().dump(),
              R"({"cached":true,"detections":0,"hash":"aa","status":"clean","total":70})");
    EXPECT_EQ(fake.last_key, "the-key");

    EXPECT_EQ(scan(2).value()["status"], "pending");
    EXPECT_FALSE(state->vt_cache.lock()->contains("bb")) << "a rate-limited answer is not cached";
    auto retried = scan(2).value();
    EXPECT_EQ(retried["status"], "malicious");
    EXPECT_EQ(retried["cached"], false);
    EXPECT_EQ(scan(2).value()["cached"], true);

    // A failed look-up (no network, a wrong key) says why and is not kept: the next scan heals.
    EXPECT_EQ(
        scan(3).value().dump(),
        R"({"cached":false,"detections":0,"error":"invalid API key","hash":"cc","status":"error","total":0})");
    EXPECT_FALSE(state->vt_cache.lock()->contains("cc"));
    EXPECT_EQ(scan(3).value().dump(),
              R"({"cached":false,"detections":0,"hash":"cc","status":"not-found","total":0})");
    EXPECT_EQ(scan(3).value()["cached"], true);
    EXPECT_EQ(fake.lookups, 5);
    EXPECT_EQ(fake.hash_calls, 3) << "each path is hashed once";
    EXPECT_FALSE(state->vt_throttle.lock()->last_request) << "the on-demand scan leaves the pacing alone";
}

// The hash cache serves the image it was computed for; the same path running
// a changed or replaced file is another image, read and looked up anew.
TEST_F(ScanVt, HashCacheServesTheSameImageOnly) {
    state->vt_api_key.set("k");
    add_process(1, "/bin/app");
    state->hash_cache.lock()->put(fake.image_key("/bin/app"), "old-hash");
    state->vt_cache.lock()->put("old-hash", VtResult{"old-hash", "suspicious", 2, 60});
    fake.hashes = {{"/bin/app", "new-hash"}};
    fake.answers = {{"", "clean", 0, 70}};
    EXPECT_EQ(scan(1).value().dump(),
              R"({"cached":true,"detections":2,"hash":"old-hash","status":"suspicious","total":60})");
    EXPECT_EQ(fake.hash_calls, 0);
    EXPECT_EQ(fake.lookups, 0);

    fake.images["/bin/app"] = platform::FileIdentity{1, 42, 100, 7, 8};
    EXPECT_EQ(scan(1).value().dump(),
              R"({"cached":false,"detections":0,"hash":"new-hash","status":"clean","total":70})");
    EXPECT_EQ(fake.hash_calls, 1);
}

// What the process runs cannot be told (it ended meanwhile): nothing is read.
TEST_F(ScanVt, AnImageThatCannotBeToldIsNotRead) {
    state->vt_api_key.set("k");
    add_process(1, "/bin/app");
    fake.hashes = {{"/bin/app", "hash"}};
    auto service = fake.service();
    service.image_key = [](std::uint32_t, const std::string&) { return std::optional<ImageKey>(); };
    EXPECT_EQ(scan_vt_with(service, 1, *state).error(), "Failed to read binary file for hashing");
    EXPECT_EQ(fake.hash_calls, 0);
}

}  // namespace
}  // namespace skd
