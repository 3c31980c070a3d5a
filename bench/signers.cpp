// The signer check against the machine's own package database:
//   Cold  a fresh checker per pass: path index built, every file read and checksummed
//   Warm  the same checker again: per process a stat of what it runs
//         (/proc/<pid>/exe), one of its path and one verdict look-up
// over the executables of every running process (as root: all of them); and the
// first connection build of a run with 300 processes of this benchmark's own
// (stdin readers of several packaged programs), with the real process facts and
// signer check and no outside look-up. Figures: ms per pass and per file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "analysis/process.h"
#include "analysis/threat.h"
#include "connection_build/connection_build.h"
#include "platform/package_signers.h"

extern char** environ;

namespace {

using namespace skd;
namespace fs = std::filesystem;

std::vector<SigTarget> running_executables() {
    std::vector<SigTarget> targets;
    std::set<std::string> seen;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code link_error;
        fs::path exe = fs::read_symlink(entry.path() / "exe", link_error);
        if (link_error || !seen.insert(exe.string()).second) continue;
        targets.push_back(SigTarget{static_cast<std::uint32_t>(std::stoul(name)), exe.string()});
    }
    return targets;
}

using Clock = std::chrono::steady_clock;

void count_files(benchmark::State& bench, const std::vector<SigTarget>& targets,
                 const std::vector<SigResult>& results, Clock::duration spent) {
    const auto files = static_cast<double>(targets.size());
    bench.counters["files"] = files;
    bench.counters["signed"] =
        static_cast<double>(std::count_if(results.begin(), results.end(), [](auto& r) { return r.Valid; }));
    bench.counters["ms_per_file"] = std::chrono::duration<double, std::milli>(spent).count() /
                                    (files * static_cast<double>(bench.iterations()));
}

void BM_SignersOfRunningExecutablesCold(benchmark::State& bench) {
    const auto targets = running_executables();
    std::vector<SigResult> results;
    Clock::duration spent{};
    for (auto _ : bench) {
        const auto start = Clock::now();
        platform::PackageSigners signers;
        results = platform::check_package_signatures(signers, targets);
        spent += Clock::now() - start;
    }
    count_files(bench, targets, results, spent);
}
BENCHMARK(BM_SignersOfRunningExecutablesCold)->Unit(benchmark::kMillisecond);

// The path index alone: one file in no package asked of a fresh checker.
void BM_PathIndexBuild(benchmark::State& bench) {
    std::size_t paths = 0;
    for (auto _ : bench) {
        platform::PackageSigners signers;
        (void)signers.signer_of("/nonexistent/skd-bench");
        paths = signers.counts().indexed_paths;
    }
    bench.counters["indexed_paths"] = static_cast<double>(paths);
}
BENCHMARK(BM_PathIndexBuild)->Unit(benchmark::kMillisecond);

void BM_SignersOfRunningExecutablesWarm(benchmark::State& bench) {
    const auto targets = running_executables();
    platform::PackageSigners signers;
    std::vector<SigResult> results = platform::check_package_signatures(signers, targets);
    Clock::duration spent{};
    for (auto _ : bench) {
        const auto start = Clock::now();
        results = platform::check_package_signatures(signers, targets);
        spent += Clock::now() - start;
    }
    count_files(bench, targets, results, spent);
}
BENCHMARK(BM_SignersOfRunningExecutablesWarm)->Unit(benchmark::kMillisecond);

// Children that wait on an open pipe: each runs a packaged program reading stdin.
class IdleChildren {
public:
    explicit IdleChildren(int count) {
        static const char* const kPrograms[] = {
            "/usr/bin/cat",  "/usr/bin/python3.11", "/usr/bin/sort",    "/usr/bin/tee", "/usr/bin/uniq",
            "/usr/bin/od",   "/usr/bin/base64",     "/usr/bin/md5sum",  "/usr/bin/wc",  "/usr/bin/gzip",
            "/usr/bin/perl", "/usr/bin/bash",       "/usr/bin/sha1sum", "/usr/bin/tac", "/usr/bin/xxd"};
        if (::pipe(m_pipe) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, m_pipe[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, m_pipe[1]);
        for (int i = 0; i < count; ++i) {
            const char* program = kPrograms[static_cast<std::size_t>(i) % std::size(kPrograms)];
            if (!fs::exists(program)) program = "/usr/bin/cat";
            char* argv[] = {const_cast<char*>(program), nullptr};
            pid_t pid = 0;
            if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) == 0) m_pids.push_back(pid);
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(m_pipe[0]);
        // Until each child runs its program, its executable link names this one.
        for (pid_t pid : m_pids) {
            for (int tries = 0; tries < 10000; ++tries) {
                std::error_code error;
                if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) !=
                    fs::read_symlink("/proc/self/exe"))
                    break;
                ::usleep(100);
            }
        }
    }
    ~IdleChildren() {
        ::close(m_pipe[1]);
        for (pid_t pid : m_pids) ::kill(pid, SIGKILL);
        for (pid_t pid : m_pids) ::waitpid(pid, nullptr, 0);
    }
    const std::vector<pid_t>& pids() const { return m_pids; }

private:
    int m_pipe[2] = {-1, -1};
    std::vector<pid_t> m_pids;
};

// The signer check of 300 running processes of this benchmark's own: cold (a
// fresh checker: index built, each distinct file read) and warm (the same
// checker again: per process, what it runs and one verdict look-up).
std::vector<SigTarget> targets_of(const IdleChildren& children) {
    std::vector<SigTarget> targets;
    for (pid_t pid : children.pids()) {
        std::error_code error;
        auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
        if (!error) targets.push_back(SigTarget{static_cast<std::uint32_t>(pid), exe.string()});
    }
    return targets;
}

void BM_SignersOfThreeHundredProcessesCold(benchmark::State& bench) {
    IdleChildren children(300);
    const auto targets = targets_of(children);
    std::vector<SigResult> results;
    Clock::duration spent{};
    for (auto _ : bench) {
        const auto start = Clock::now();
        platform::PackageSigners signers;
        results = platform::check_package_signatures(signers, targets);
        spent += Clock::now() - start;
    }
    count_files(bench, targets, results, spent);
}
BENCHMARK(BM_SignersOfThreeHundredProcessesCold)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SignersOfThreeHundredProcessesWarm(benchmark::State& bench) {
    IdleChildren children(300);
    const auto targets = targets_of(children);
    platform::PackageSigners signers;
    std::vector<SigResult> results = platform::check_package_signatures(signers, targets);
    Clock::duration spent{};
    for (auto _ : bench) {
        const auto start = Clock::now();
        results = platform::check_package_signatures(signers, targets);
        spent += Clock::now() - start;
    }
    count_files(bench, targets, results, spent);
}
BENCHMARK(BM_SignersOfThreeHundredProcessesWarm)->Unit(benchmark::kMillisecond);

void BM_FirstBuildWithThreeHundredProcesses(benchmark::State& bench) {
    IdleChildren children(300);
    std::vector<TcpRow> rows;
    for (std::size_t i = 0; i < children.pids().size(); ++i)
        rows.push_back(TcpRow{"TCP", "127.0.0.1", "127.0.0.1", "ESTABLISHED",
                              static_cast<std::uint32_t>(children.pids()[i]),
                              static_cast<std::uint16_t>(30000 + i), static_cast<std::uint16_t>(40000 + i)});
    std::size_t signed_rows = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        auto state = create_app_state();
        auto signers = std::make_unique<platform::PackageSigners>();  // nothing indexed or checked yet
        BuildDeps deps = production_build_deps();
        deps.tcp_table_snapshot = [&] { return rows; };
        deps.udp_port_owners = [] { return UdpOwnerMap{}; };
        deps.check_signatures = [&](const std::vector<SigTarget>& targets) {
            return platform::check_package_signatures(*signers, targets);
        };
        bench.ResumeTiming();
        build_connections(*state, deps);
        bench.PauseTiming();
        auto list = state->connections.copy();
        signed_rows = static_cast<std::size_t>(
            std::count_if(list.begin(), list.end(), [](const Connection& c) { return c.signer != kEmDash; }));
        bench.ResumeTiming();
    }
    bench.counters["processes"] = static_cast<double>(children.pids().size());
    bench.counters["signed_rows"] = static_cast<double>(signed_rows);
}
BENCHMARK(BM_FirstBuildWithThreeHundredProcesses)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
