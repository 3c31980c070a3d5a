// The automatic file-reputation pass of the connection build.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "build_world.h"

namespace skd::test {
namespace {

constexpr const char* kHashA = "aaaa";
constexpr const char* kHashB = "bbbb";

// Two processes, both scoring 30 by the stand-in rules unless told otherwise.
BuildWorld threat_world() {
    BuildWorld w;
    w.state->vt_api_key.set(std::string("key"));
    w.running[1] = process(1, "one.exe", "/opt/one.exe");
    w.running[2] = process(2, "two.exe", "/opt/two.exe");
    w.flags_by_process["one.exe"] = {"score-30"};
    w.flags_by_process["two.exe"] = {"score-30"};
    w.file_hashes = {{"/opt/one.exe", kHashA}, {"/opt/two.exe", kHashB}};
    return w;
}

TEST(Reputation, NoKeyNoPassAndCachesUntouched) {
    BuildWorld w = threat_world();
    w.state->vt_api_key.set(std::nullopt);
    w.tcp_rows = {tcp_row("10.0.0.2", 1, "9.9.9.9", 443, 1)};
    w.build();
    EXPECT_TRUE(w.hashed_paths.empty());
    EXPECT_TRUE(w.vt_requests.empty());
    EXPECT_EQ(w.list()[0].vtStatus, kEmDash);
    EXPECT_TRUE(w.state->hash_cache.lock()->empty());
}

// Score 29 is not a threat: no status even when a result is cached for its file.
TEST(Reputation, ThresholdIsThirty) {
    BuildWorld w = threat_world();
    w.flags_by_process["one.exe"] = {"score-29"};
    w.state->vt_cache.lock()->put(kHashA, VtResult{kHashA, "clean", 0, 70});
    w.state->vt_cache.lock()->put(kHashB, VtResult{kHashB, "clean", 0, 71});
    w.tcp_rows = {tcp_row("10.0.0.2", 1, "9.9.9.9", 443, 1), tcp_row("10.0.0.2", 2, "9.9.9.9", 443, 2)};
    w.build();
    auto list = w.list();
    EXPECT_EQ(list[0].threatScore, 29);
    EXPECT_EQ(list[0].vtStatus, kEmDash);
    EXPECT_EQ(list[0].vtTotal, 0u);
    EXPECT_EQ(list[1].threatScore, 30);
    EXPECT_EQ(list[1].vtStatus, "clean");
    EXPECT_EQ(list[1].vtTotal, 71u);
    EXPECT_EQ(w.hashed_paths, std::vector<std::string>{"/opt/two.exe"});
}

TEST(Reputation, TwoRecordsOfOneProcessMakeOneRequest) {
    BuildWorld w = threat_world();
    w.vt_answers[kHashA] = VtResult{kHashA, "suspicious", 2, 70};
    w.tcp_rows = {tcp_row("10.0.0.2", 1, "9.9.9.9", 443, 1), tcp_row("10.0.0.2", 2, "9.9.9.8", 443, 1)};
    w.build();
    auto list = w.list();
    EXPECT_EQ(w.vt_requests, std::vector<std::string>{kHashA});
    EXPECT_EQ(w.hashed_paths, std::vector<std::string>{"/opt/one.exe"});  // read once per build
    EXPECT_EQ(list[0].vtStatus, "suspicious");
    EXPECT_EQ(list[0].vtDetections, 2u);
    EXPECT_EQ(list[1].vtStatus, "pending");
    EXPECT_EQ(w.state->hash_cache.lock()->peek(w.image_key("/opt/one.exe")) != nullptr, true);

    w.advance(std::chrono::seconds(2));
    w.build();
    list = w.list();
    EXPECT_EQ(w.vt_requests.size(), 1u);
    EXPECT_EQ(w.hashed_paths.size(), 1u);  // the hash cache serves the next build
    EXPECT_EQ(list[0].vtStatus, "suspicious");
    EXPECT_EQ(list[1].vtStatus, "suspicious");
}

TEST(Reputation, RequestsStartAtLeastSixteenSecondsApart) {
    BuildWorld w = threat_world();
    w.tcp_rows = {tcp_row("10.0.0.2", 1, "9.9.9.9", 443, 1)};
    w.build();
    EXPECT_EQ(w.vt_requests.size(), 1u);
    EXPECT_EQ(w.list()[0].vtStatus, "not-found");

    w.tcp_rows.push_back(tcp_row("10.0.0.2", 2, "9.9.9.9", 443, 2));
    w.advance(std::chrono::seconds(15));
    w.build();
    EXPECT_EQ(w.vt_requests.size(), 1u);
    EXPECT_EQ(w.list()[0].vtStatus, "not-found");  // cached, also "not-found"
    EXPECT_EQ(w.list()[1].vtStatus, "pending");

    w.advance(std::chrono::seconds(1));
    w.build();
    EXPECT_EQ(w.vt_requests, (std::vector<std::string>{kHashA, kHashB}));
    EXPECT_EQ(w.list()[1].vtStatus, "not-found");
}

TEST(Reputation, PendingAnswerIsNotCachedAndStillPacesTheNext) {
    BuildWorld w = threat_world();
    w.vt_answers[kHashA] = VtResult{kHashA, "pending", 0, 0};
    w.tcp_rows = {tcp_row("10.0.0.2", 1, "9.9.9.9", 443, 1)};
    w.build();
    EXPECT_EQ(w.list()[0].vtStatus, "pending");
    EXPECT_TRUE(w.state->vt_cache.lock()->empty());

    w.advance(std::chrono::seconds(10));
    w.build();
    EXPECT_EQ(w.vt_requests.size(), 1u);

    w.vt_answers[kHashA] = VtResult{kHashA, "error", 0, 0};
    w.advance(std::chrono::seconds(6));
    w.build();
    EXPECT_EQ(w.vt_requests.size(), 2u);
    EXPECT_EQ(w.list()[0].vtStatus, "error");
}

// A failed look-up (a wrong key, no network) is shown as the error it was, with
// its reason, in every build until the pass asks again: after 30 s, then twice as
// long after each further failure; at once when the key has changed meanwhile.
// What the service says then is kept.
TEST(Reputation, ErrorIsShownAndAskedAgainLater) {
    BuildWorld w = threat_world();
    w.vt_answers[kHashA] = VtResult{kHashA, "error", 0, 0, std::string(kVtInvalidKey)};
    w.tcp_rows = {tcp_row("10.0.0.2", 1, "9.9.9.9", 443, 1), tcp_row("10.0.0.2", 2, "9.9.9.8", 443, 1)};
    struct Step {
        int after_seconds;
        std::size_t requests;
        const char* status;
    };
    const Step steps[] = {
        {0, 1, "error"},   // asked at once
        {16, 1, "error"},  // shown, not asked: the wait after a failure is 30 s
        {14, 2, "error"},  // 30 s: asked again, failed again
        {30, 2, "error"},  // now the wait is 60 s
        {30, 3, "error"},
    };
    for (const Step& step : steps) {
        w.advance(std::chrono::seconds(step.after_seconds));
        w.build();
        EXPECT_EQ(w.vt_requests.size(), step.requests) << "after " << step.after_seconds << " s more";
        // The second record of the hash met the first answer only from the next build on.
        const auto list = w.list();
        for (std::size_t i = 0; i < (step.after_seconds == 0 ? 1u : list.size()); ++i) {
            EXPECT_EQ(list[i].vtStatus, step.status) << i;
            EXPECT_EQ(list[i].vtError, kVtInvalidKey) << i;
        }
    }
    EXPECT_EQ(w.state->vt_cache.lock()->peek(kHashA), nullptr);

    // A new key is tried without waiting; its answer replaces the error.
    w.state->vt_api_key.set(std::string("mended key"));
    w.vt_answers[kHashA] = VtResult{kHashA, "clean", 0, 70};
    w.advance(std::chrono::seconds(16));
    w.build();
    EXPECT_EQ(w.vt_requests.size(), 4u);
    EXPECT_EQ(w.list()[0].vtStatus, "clean");
    w.advance(std::chrono::seconds(2));
    w.build();
    for (const Connection& c : w.list()) {
        EXPECT_EQ(c.vtStatus, "clean");
        EXPECT_EQ(c.vtError, "");
    }
    ASSERT_NE(w.state->vt_cache.lock()->peek(kHashA), nullptr);
}

// A file changed or replaced at the same path is another image: it is hashed
// and looked up anew, while the old verdict stays with the old content.
TEST(Reputation, AReplacedExecutableIsHashedAndLookedUpAgain) {
    BuildWorld w = threat_world();
    w.vt_answers[kHashA] = VtResult{kHashA, "clean", 0, 70};
    w.vt_answers["a2a2"] = VtResult{"a2a2", "malicious", 5, 70};
    w.tcp_rows = {tcp_row("10.0.0.2", 1, "9.9.9.9", 443, 1)};
    w.build();
    EXPECT_EQ(w.list()[0].vtStatus, "clean");

    w.file_hashes["/opt/one.exe"] = "a2a2";
    w.images["/opt/one.exe"] = platform::FileIdentity{1, 99, 10, 5, 6};
    w.advance(std::chrono::seconds(16));
    w.build();
    EXPECT_EQ(w.hashed_paths, (std::vector<std::string>{"/opt/one.exe", "/opt/one.exe"}));
    EXPECT_EQ(w.vt_requests, (std::vector<std::string>{kHashA, "a2a2"}));
    EXPECT_EQ(w.list()[0].vtStatus, "malicious");
}

// One hash the service keeps rate-limiting (or failing) takes its turn and then
// waits behind the others: each request goes to the hash that waited longest.
TEST(Reputation, ARateLimitedHashDoesNotHoldTheOthersBack) {
    BuildWorld w = threat_world();
    w.running[3] = process(3, "three.exe", "/opt/three.exe");
    w.flags_by_process["three.exe"] = {"score-30"};
    w.file_hashes["/opt/three.exe"] = "cccc";
    w.vt_answers[kHashA] = VtResult{kHashA, "pending", 0, 0};
    w.vt_answers["cccc"] = VtResult{"cccc", "error", 0, 0};
    w.tcp_rows = {tcp_row("10.0.0.2", 1, "9.9.9.9", 443, 1), tcp_row("10.0.0.2", 2, "9.9.9.9", 443, 2),
                  tcp_row("10.0.0.2", 3, "9.9.9.9", 443, 3)};
    for (int cycle = 0; cycle < 5; ++cycle) {
        w.build();
        w.advance(std::chrono::seconds(16));
    }
    // B is answered and kept; A (rate limited) and C (failing) take turns after it.
    EXPECT_EQ(w.vt_requests, (std::vector<std::string>{kHashA, kHashB, "cccc", kHashA, "cccc"}));
    auto list = w.list();
    EXPECT_EQ(list[0].vtStatus, "pending");
    EXPECT_EQ(list[1].vtStatus, "not-found");
    EXPECT_EQ(list[2].vtStatus, "error");
}

// The build's hashing runs on the hashing thread: an executable that takes long
// to read holds no list; its record waits as "pending" and the others go on.
TEST(Reputation, ASlowExecutableHoldsNoList) {
    BuildWorld w = threat_world();
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    w.file_hashes.erase("/opt/one.exe");
    auto hasher = std::make_shared<ExecutableHasher>(
        [&](std::uint32_t, const ImageKey& key) -> std::optional<std::string> {
            if (key.path == "/opt/two.exe") return std::string(kHashB);
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return released; });  // a huge file being read
            return std::string(kHashA);
        });
    BuildDeps deps = w.deps();
    deps.hasher = hasher;
    w.tcp_rows = {tcp_row("10.0.0.2", 1, "9.9.9.9", 443, 1), tcp_row("10.0.0.2", 2, "9.9.9.9", 443, 2)};
    // The hashing thread reads one file at a time: "two" waits behind "one" and
    // is taken once "one" is through.
    build_connections(*w.state, deps);
    auto list = w.list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].vtStatus, "pending");
    EXPECT_EQ(list[1].vtStatus, "pending");
    EXPECT_TRUE(w.vt_requests.empty());
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (w.vt_requests.empty() && std::chrono::steady_clock::now() < deadline) {
        w.advance(std::chrono::seconds(2));
        build_connections(*w.state, deps);
    }
    EXPECT_EQ(w.vt_requests, std::vector<std::string>{kHashA});
    EXPECT_NE(w.state->hash_cache.lock()->peek(w.image_key("/opt/one.exe")), nullptr);
}

TEST(Reputation, UnreadableExecutableKeepsTheDash) {
    BuildWorld w = threat_world();
    w.file_hashes.clear();
    w.tcp_rows = {tcp_row("10.0.0.2", 1, "9.9.9.9", 443, 1), tcp_row("10.0.0.2", 2, "9.9.9.9", 443, 3)};
    w.flags_by_process["PID 3"] = {"score-30"};
    w.build();
    EXPECT_EQ(w.list()[0].vtStatus, kEmDash);
    EXPECT_EQ(w.list()[1].vtStatus, kEmDash);  // no process facts at all
    EXPECT_TRUE(w.vt_requests.empty());
    EXPECT_TRUE(w.state->hash_cache.lock()->empty());
}

TEST(Reputation, MaliciousAddsTheFlagOnce) {
    BuildWorld w = threat_world();
    w.vt_answers[kHashA] = VtResult{kHashA, "malicious", 9, 70};
    w.tcp_rows = {tcp_row("10.0.0.2", 1, "9.9.9.9", 443, 1)};
    for (int i = 0; i < 2; ++i) {
        w.build();
        const Connection c = w.list()[0];
        EXPECT_EQ(c.flags, (std::vector<std::string>{"score-30", "vt-malicious"}));
        EXPECT_EQ(c.threatScore, 60);
        EXPECT_EQ(c.vtDetections, 9u);
        w.advance(std::chrono::seconds(2));
    }
    EXPECT_EQ(w.vt_requests.size(), 1u);
}

TEST(Reputation, ScanResultStoredMeanwhileIsNotLostFromTheHashCache) {
    BuildWorld w = threat_world();
    w.state->hash_cache.lock()->put(w.image_key("/opt/scanned.exe"), "cccc");
    w.tcp_rows = {tcp_row("10.0.0.2", 1, "9.9.9.9", 443, 1)};
    w.build();
    auto cache = w.state->hash_cache.lock();
    EXPECT_NE(cache->peek(w.image_key("/opt/scanned.exe")), nullptr);
    EXPECT_NE(cache->peek(w.image_key("/opt/one.exe")), nullptr);
}

}  // namespace
}  // namespace skd::test
