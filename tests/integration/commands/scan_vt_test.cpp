#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// Suspicious and undetected stay 0, so the two arguments make up the whole count: stats(0, 70)
// comes back from a scan as detections 0 and total 70.
ScriptedAnswer stats(int malicious, int harmless) {
    return {200, R"({"data":{"attributes":{"last_analysis_stats":{"malicious":)" + std::to_string(malicious) +
                     R"(,"suspicious":0,"undetected":0,"harmless":)" + std::to_string(harmless) + "}}}}"};
}

class ScanVtOverHttps : public ::testing::Test {
protected:
    test::LocalServices services;
    std::shared_ptr<AppState> state = create_app_state();
    std::vector<pid_t> children;

    // Every child is killed before the first wait, since a child left to itself would sleep for up
    // to 60 s. This body runs before the members are destroyed, so the children have ended before
    // `services` goes.
    ~ScanVtOverHttps() override {
        for (pid_t child : children) kill(child, SIGKILL);
        for (pid_t child : children) waitpid(child, nullptr, 0);
    }

    // A running process whose executable is a program with `marker` appended
    // (a file of its own); answers the file's hash and sets the process's PID.
    std::string add_process(const std::string& marker, std::uint32_t& pid) {
        const auto path = services.dir / ("app" + std::to_string(children.size()) + ".exe");
        // Bytes after the end of an ELF image do not stop it running, so the copy still sleeps
        // while each marker gives its file a different hash.
        const std::string contents = test::read_file("/bin/sleep") + marker;
        // The unnamed stream closes at the end of this statement. A file still open for writing
        // cannot be executed (ETXTBSY).
        std::ofstream(path, std::ios::binary) << contents;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        const pid_t child = fork();
        if (child == 0) {
            execl(path.c_str(), "app", "60", static_cast<char*>(nullptr));
            // Reached only if the exec fails; _exit ends the child without running the test
            // program's exit handlers or flushing its buffers a second time.
            _exit(127);
        }
        children.push_back(child);
        pid = static_cast<std::uint32_t>(child);
        // Started once /proc names the file as its executable.
        std::error_code ec;
        const std::string link = "/proc/" + std::to_string(child) + "/exe";
        // Between fork and exec the link still names the test program, and a scan then would judge
        // the wrong file. A failed read gives an empty path and just costs another round of 1 ms.
        for (int i = 0; i < 5000 && std::filesystem::read_symlink(link, ec) != path; ++i) usleep(1000);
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
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a
        // failure the caller gets a null JSON value.
        EXPECT_TRUE(answer) << answer.error();
        return answer ? answer.value() : nlohmann::json();
    }
};

TEST_F(ScanVtOverHttps, FetchedOnceThenAnsweredFromTheCache) {
    state->vt_api_key.set("test-key");
    std::uint32_t app = 0;
    const std::string hash = add_process("clean program", app);
    services.server.answer("/api/v3/files/" + hash, stats(0, 70));

    // nlohmann::json keeps object keys sorted, so the dumped text can be compared whole.
    EXPECT_EQ(scan(app).dump(),
              R"({"cached":false,"detections":0,"hash":")" + hash + R"(","status":"clean","total":70})");
    EXPECT_EQ(scan(app).dump(),
              R"({"cached":true,"detections":0,"hash":")" + hash + R"(","status":"clean","total":70})");
    EXPECT_EQ(requests_for(hash), 1u);
    EXPECT_EQ(services.server.requests().at(0).header("x-apikey"), "test-key");

    // What counts is what runs: a file put at the path since is not what the
    // process runs, whose hash the cache still holds.
    const std::string path = *state->processes.lock()->at(app).exe_path;
    std::ofstream(path + ".new", std::ios::binary) << "changed";
    // The rename gives the path a new file and leaves the running one untouched; writing to the
    // old file in place would be refused while it runs.
    std::filesystem::rename(path + ".new", path);
    EXPECT_EQ(scan(app)["hash"], hash);
    EXPECT_EQ(services.server.requests().size(), 1u);
    EXPECT_FALSE(state->vt_throttle.lock()->last_request);
}

// Only a verdict is kept. For the failing file, three scans make two requests: the 500, the 200
// that follows, and then a cached answer.
TEST_F(ScanVtOverHttps, PendingAndErrorAreAskedAgain) {
    state->vt_api_key.set("test-key");
    std::uint32_t first_app = 0;
    std::uint32_t second_app = 0;
    const std::string limited = add_process("rate limited file", first_app);
    const std::string failing = add_process("server error file", second_app);
    services.server.answer("/api/v3/files/" + limited, {429, ""});
    services.server.answer("/api/v3/files/" + failing, {500, ""});

    auto first = scan(first_app);
    EXPECT_EQ(first["status"], "pending");
    EXPECT_EQ(first["cached"], false);
    services.server.answer("/api/v3/files/" + limited, stats(3, 60));
    auto second = scan(first_app);
    EXPECT_EQ(second["status"], "malicious");
    EXPECT_EQ(second["detections"], 3);
    EXPECT_EQ(second["cached"], false);
    EXPECT_EQ(requests_for(limited), 2u);

    EXPECT_EQ(scan(second_app).dump(),
              R"({"cached":false,"detections":0,"hash":")" + failing + R"(","status":"error","total":0})");
    // The service comes back (or the right key is saved): the next scan asks again.
    services.server.answer("/api/v3/files/" + failing, stats(0, 70));
    EXPECT_EQ(scan(second_app).dump(),
              R"({"cached":false,"detections":0,"hash":")" + failing + R"(","status":"clean","total":70})");
    EXPECT_EQ(scan(second_app)["cached"], true);
    EXPECT_EQ(requests_for(failing), 2u);
}

TEST_F(ScanVtOverHttps, UnreadableExecutable) {
    state->vt_api_key.set("test-key");
    ProcessInfo info;
    info.exe_path = (services.dir / "missing.exe").string();
    // The PID is in the table, so the error comes from reading the file and not from an unknown
    // process.
    state->processes.lock()->emplace(3, info);
    EXPECT_EQ(scan_vt(3, *state).error(), "Failed to read binary file for hashing");
    EXPECT_TRUE(services.server.requests().empty());
}

// A pipe or a device in place of the executable: the failure answer comes at
// once, nothing is read from it and nothing is asked of the service.
TEST_F(ScanVtOverHttps, PipeDeviceOrPaddedFileInPlaceOfTheExecutableFailsAtOnce) {
    state->vt_api_key.set("test-key");
    const auto fifo = services.dir / "replaced.exe";
    // Opening a pipe for reading normally blocks until a writer appears, and here none does.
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
        // The PIDs used are 4000000001 to 4000000003, above the largest Linux can give out
        // (4194304).
        state->processes.lock()->insert_or_assign(++pid, info);
        auto promise = std::make_shared<std::promise<Result<nlohmann::json>>>();
        auto answer = promise->get_future();
        // A scan that hangs must fail the test, not block it. The thread is therefore detached and
        // holds its own references to the promise and the state, which may have to outlive the
        // test body; a future from std::async would wait in its destructor.
        std::thread([promise, pid, state = state] { promise->set_value(scan_vt(pid, *state)); }).detach();
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "no answer";
        auto result = answer.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Failed to read binary file for hashing");
    }
    EXPECT_TRUE(services.server.requests().empty());
    // With no reader on the pipe, a non-blocking open for writing fails at once, hence the check
    // before close.
    int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // ends a read the pipe may still hold up
    if (writer >= 0) close(writer);
}

}  // namespace
}  // namespace skd
