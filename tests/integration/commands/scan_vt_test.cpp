#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "commands/handlers.h"
#include "support/file_fixtures.h"
#include "support/local_services.h"
#include "support/sha256_hex.h"

namespace skd {
namespace {

using test::ScriptedAnswer;
using test::sha256_hex;

ScriptedAnswer stats(int malicious, int harmless) {
    return {200, R"({"data":{"attributes":{"last_analysis_stats":{"malicious":)" + std::to_string(malicious) +
                     R"(,"suspicious":0,"undetected":0,"harmless":)" + std::to_string(harmless) + "}}}}"};
}

class ScanVtOverHttps : public ::testing::Test {
protected:
    test::LocalServices services;
    std::shared_ptr<AppState> state = create_app_state();

    // A process whose executable holds `contents`; answers the file's hash.
    std::string add_process(std::uint32_t pid, const std::string& contents) {
        const auto path = services.dir / ("app" + std::to_string(pid) + ".exe");
        std::ofstream(path, std::ios::binary) << contents;
        ProcessInfo info;
        info.name = path.filename();
        info.exe_path = path.string();
        info.pid = pid;
        state->processes.lock()->emplace(pid, info);
        return sha256_hex(contents);
    }
    std::size_t requests_for(const std::string& hash) {
        auto all = services.server.requests();
        return static_cast<std::size_t>(std::count_if(
            all.begin(), all.end(), [&](const auto& r) { return r.target == "/api/v3/files/" + hash; }));
    }
    nlohmann::json scan(std::uint32_t pid) {
        auto answer = scan_vt(pid, *state);
        EXPECT_TRUE(answer) << answer.error();
        return answer ? answer.value() : nlohmann::json();
    }
};

TEST_F(ScanVtOverHttps, FetchedOnceThenAnsweredFromTheCache) {
    state->vt_api_key.set("test-key");
    const std::string hash = add_process(7, "MZ clean program");
    services.server.answer("/api/v3/files/" + hash, stats(0, 70));

    EXPECT_EQ(scan(7).dump(),
              R"({"cached":false,"detections":0,"hash":")" + hash + R"(","status":"clean","total":70})");
    EXPECT_EQ(scan(7).dump(),
              R"({"cached":true,"detections":0,"hash":")" + hash + R"(","status":"clean","total":70})");
    EXPECT_EQ(requests_for(hash), 1u);
    EXPECT_EQ(services.server.requests().at(0).header("x-apikey"), "test-key");

    // The hash cache holds the path: a changed file is not read again.
    std::ofstream(*state->processes.lock()->at(7).exe_path, std::ios::binary) << "MZ changed";
    EXPECT_EQ(scan(7)["hash"], hash);
    EXPECT_EQ(services.server.requests().size(), 1u);
    EXPECT_FALSE(state->vt_throttle.lock()->last_request);
}

TEST_F(ScanVtOverHttps, PendingAndErrorAreAskedAgain) {
    state->vt_api_key.set("test-key");
    const std::string limited = add_process(1, "rate limited file");
    const std::string failing = add_process(2, "server error file");
    services.server.answer("/api/v3/files/" + limited, {429, ""});
    services.server.answer("/api/v3/files/" + failing, {500, ""});

    auto first = scan(1);
    EXPECT_EQ(first["status"], "pending");
    EXPECT_EQ(first["cached"], false);
    services.server.answer("/api/v3/files/" + limited, stats(3, 60));
    auto second = scan(1);
    EXPECT_EQ(second["status"], "malicious");
    EXPECT_EQ(second["detections"], 3);
    EXPECT_EQ(second["cached"], false);
    EXPECT_EQ(requests_for(limited), 2u);

    EXPECT_EQ(scan(2).dump(),
              R"({"cached":false,"detections":0,"hash":")" + failing + R"(","status":"error","total":0})");
    // The service comes back (or the right key is saved): the next scan asks again.
    services.server.answer("/api/v3/files/" + failing, stats(0, 70));
    EXPECT_EQ(scan(2).dump(),
              R"({"cached":false,"detections":0,"hash":")" + failing + R"(","status":"clean","total":70})");
    EXPECT_EQ(scan(2)["cached"], true);
    EXPECT_EQ(requests_for(failing), 2u);
}

TEST_F(ScanVtOverHttps, UnreadableExecutable) {
    state->vt_api_key.set("test-key");
    ProcessInfo info;
    info.exe_path = (services.dir / "missing.exe").string();
    state->processes.lock()->emplace(3, info);
    EXPECT_EQ(scan_vt(3, *state).error(), "Failed to read binary file for hashing");
    EXPECT_TRUE(services.server.requests().empty());
}

// A pipe or a device in place of the executable: the failure answer comes at
// once, nothing is read from it and nothing is asked of the service.
TEST_F(ScanVtOverHttps, PipeDeviceOrPaddedFileInPlaceOfTheExecutableFailsAtOnce) {
    state->vt_api_key.set("test-key");
    const auto fifo = services.dir / "replaced.exe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto zero = services.dir / "endless.exe";
    std::filesystem::create_symlink("/dev/zero", zero);
    const auto padded = services.dir / "padded.exe";
    std::ofstream(padded) << "x";
    ASSERT_EQ(truncate(padded.c_str(), static_cast<off_t>(15ull << 40)), 0);  // 15 TiB, a hole
    std::uint32_t pid = 4'000'000'000u;  // no such process: the path is all there is
    for (const auto& path : {fifo, zero, padded}) {
        SCOPED_TRACE(path.string());
        ProcessInfo info;
        info.exe_path = path.string();
        state->processes.lock()->insert_or_assign(++pid, info);
        auto promise = std::make_shared<std::promise<Result<nlohmann::json>>>();
        auto answer = promise->get_future();
        std::thread([promise, pid, state = state] { promise->set_value(scan_vt(pid, *state)); }).detach();
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "no answer";
        auto result = answer.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Failed to read binary file for hashing");
    }
    EXPECT_TRUE(services.server.requests().empty());
    int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // ends a read the pipe may still hold up
    if (writer >= 0) close(writer);
}

}  // namespace
}  // namespace skd
