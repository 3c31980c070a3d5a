// A failed file-reputation look-up in the connection build, against a stand-in
// service on 127.0.0.1 (real HTTPS with the test CA): the record shows the error
// and why, not a scan under way; the warning reaches standard error; a later
// answer of the service replaces the error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "intel/virustotal.h"
#include "support/local_services.h"
#include "support/log_capture.h"
#include "unit/connection_build/build_world.h"
#include "util/log_stderr.h"

namespace skd::test {
namespace {

using namespace std::chrono_literals;

const std::string kHash(64, '7');

std::string stats_body(const std::string& stats) {
    return R"({"data":{"attributes":{"last_analysis_stats":)" + stats + "}}}";
}

TEST(ReputationFailure, ARefusedKeyShowsAnErrorUntilTheServiceAnswers) {
    LocalServices services;
    LogCapture logs;
    BuildWorld w;
    w.state->vt_api_key.set(std::string("wrong key"));
    w.running[1] = process(1, "one.exe", "/opt/one.exe");
    w.flags_by_process["one.exe"] = {"score-30"};
    w.file_hashes = {{"/opt/one.exe", kHash}};
    w.tcp_rows = {tcp_row("10.0.0.2", 1, "9.9.9.9", 443, 1)};
    BuildDeps deps = w.deps();
    deps.vt_lookup = [](const std::string& hash, const std::string& key) { return vt_lookup(hash, key); };
    const std::string target = "/api/v3/files/" + kHash;

    services.server.answer(target, {401, R"({"error":{"code":"WrongCredentialsError"}})"});
    build_connections(*w.state, deps);
    Connection c = w.list().at(0);
    EXPECT_EQ(c.vtStatus, "error") << "not a scan under way";
    EXPECT_EQ(c.vtError, "invalid API key");
    EXPECT_EQ(logs.texts(), std::vector<std::string>{"VT: unexpected status 401"});
    EXPECT_EQ(services.server.requests().size(), 1u);

    // Shown again meanwhile, without a request; asked again after the wait.
    services.server.answer(
        target, {200, stats_body(R"({"malicious":0,"suspicious":0,"undetected":60,"harmless":10})")});
    w.advance(16s);
    build_connections(*w.state, deps);
    c = w.list().at(0);
    EXPECT_EQ(c.vtStatus, "error");
    EXPECT_EQ(c.vtError, "invalid API key");
    EXPECT_EQ(services.server.requests().size(), 1u);

    w.advance(16s);
    build_connections(*w.state, deps);
    c = w.list().at(0);
    EXPECT_EQ(services.server.requests().size(), 2u);
    EXPECT_EQ(c.vtStatus, "clean");
    EXPECT_EQ(c.vtError, "");
    EXPECT_EQ(c.vtTotal, 70u);
}

TEST(ReputationFailure, AServiceThatCannotBeReachedSaysSo) {
    LocalServices services;
    LogCapture logs;
    EnvOverride unreachable;
    unreachable.set("SKD_VT_HOST", "127.0.0.1:1");  // nothing listens on port 1
    BuildWorld w;
    w.state->vt_api_key.set(std::string("key"));
    w.running[1] = process(1, "one.exe", "/opt/one.exe");
    w.flags_by_process["one.exe"] = {"score-30"};
    w.file_hashes = {{"/opt/one.exe", kHash}};
    w.tcp_rows = {tcp_row("10.0.0.2", 1, "9.9.9.9", 443, 1)};
    BuildDeps deps = w.deps();
    deps.vt_lookup = [](const std::string& hash, const std::string& key) { return vt_lookup(hash, key); };
    build_connections(*w.state, deps);
    const Connection c = w.list().at(0);
    EXPECT_EQ(c.vtStatus, "error");
    EXPECT_EQ(c.vtError, "service unreachable");
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_TRUE(logs.lines()[0].text.starts_with("VT: request failed: ")) << logs.lines()[0].text;
}

// The program's sink: the warning on standard error, one line with level and target.
TEST(ReputationFailure, WarningsReachStandardError) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    const log::Sink previous = log::set_sink({});
    log::install_stderr_sink();
    log::warn(log::target::kVirusTotal, "VT: unexpected status 401");
    log::warn(log::target::kVirusTotal, "VT: unexpected status 401");  // a repeat: held back
    log::set_sink(previous);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(ends[1]);
    char buffer[512];
    const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    ::close(ends[0]);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)),
              "WARN skelvardune_lib::intel::virustotal: VT: unexpected status 401\n");
}

}  // namespace
}  // namespace skd::test
