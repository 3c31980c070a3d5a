// A command that waits on the network leaves the window free: while a scan
// waits on a look-up server that holds its answer, the window answers another
// command, and the scan's answer arrives when the server answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "integration/shell/child_process.h"
#include "integration/shell/probe_run.h"
#include "support/local_services.h"
#include "support/sha256_hex.h"

namespace skd::test {
namespace {

using nlohmann::json;

constexpr auto kDeadline = 120s;

TEST(SlowCommand, WindowAnswersWhileAScanWaitsOnTheLookUp) {
    LocalServices services;  // the child inherits the environment that points at it
    // A scan hashes what a process runs: a program of its own, running.
    const auto program = services.dir / "program.exe";
    const std::string contents = read_file("/bin/sleep") + "a program under scan";
    std::ofstream(program, std::ios::binary) << contents;
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const std::string hash = sha256_hex(contents);
    ChildProcess running({program.string(), "600"}, {});
    ASSERT_TRUE(wait_until(
        [&] {
            std::error_code ec;
            return std::filesystem::read_symlink("/proc/" + std::to_string(running.pid()) + "/exe", ec) ==
                   program;
        },
        kDeadline));
    services.server.answer("/api/v3/files/" + hash,
                           {200,
                            R"({"data":{"attributes":{"last_analysis_stats":)"
                            R"({"malicious":0,"suspicious":1,"undetected":5,"harmless":4}}}})",
                            ScriptedAnswer::Mode::HoldThenRespond});

    ProbeRun run("slowscan", {}, json{{"pid", running.pid()}, {"path", program.string()}});
    ASSERT_EQ(run.session.failure(), "");
    ASSERT_TRUE(wait_report(run.report, "scan-sent")) << run.stderr_text();
    ASSERT_TRUE(wait_until([&] { return !services.server.requests().empty(); }, kDeadline));

    // The look-up is held: the other command was answered meanwhile.
    auto meanwhile = wait_report(run.report, "meanwhile");
    ASSERT_TRUE(meanwhile) << run.stderr_text();
    EXPECT_EQ(field(meanwhile, "status"), (json{{"ok", true}, {"value", {{"keyPresent", true}}}}));
    EXPECT_EQ(run.count("scanned"), 0u);

    services.server.release_held();
    auto scanned = wait_report(run.report, "scanned");
    ASSERT_TRUE(scanned) << run.stderr_text();
    EXPECT_EQ(field(scanned, "ok"), true);
    // The page's copy of an object keeps no key order; the answer's bytes are the
    // command's own (tests/integration/commands).
    EXPECT_EQ(
        json::parse(field(scanned, "text").get<std::string>()),
        (json{
            {"cached", false}, {"detections", 1}, {"hash", hash}, {"status", "suspicious"}, {"total", 10}}));
}

}  // namespace
}  // namespace skd::test
