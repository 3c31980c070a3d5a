// The signer check and the file-reputation pass judge the file a process runs,
// not what its path names in this program's mount namespace: real processes,
// the real process facts, signer check, threat rules, image identity and file
// hash; only the connection rows are chosen (a process needs no socket to be
// judged) and the reputation look-up is recorded instead of sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "analysis/process.h"
#include "analysis/threat.h"
#include "intel/virustotal.h"
#include "platform/executable_image.h"
#include "platform/package_signers.h"
#include "support/scratch_dir.h"
#include "support/sha256_hex.h"
#include "unit/connection_build/build_world.h"

extern char** environ;

namespace skd::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A packaged program that waits on standard input, and the folder for stand-ins.
const fs::path kPackaged = "/usr/bin/tac";

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<platform::FileIdentity> identity_at(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return platform::identity_of(st);
}

// A child reading a pipe that only this end writes to: it waits until it is ended.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        m_stdin = ends[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[0]);
    }
    ~Child() {
        ::close(m_stdin);
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    std::uint32_t pid() const { return static_cast<std::uint32_t>(m_pid); }

    // Waits until the child runs the file `image` (after its exec chain), at most 10 s.
    bool runs(const platform::FileIdentity& image) const {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (m_pid <= 0 || ::waitpid(m_pid, nullptr, WNOHANG) != 0) return false;
            auto running = platform::running_image_identity(pid());
            if (running && running->same_file(image)) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
};

// The connection build with every real collaborator but the rows (one per
// child, to a port no well-known service uses) and the look-up, which answers
// "clean" and records the hash.
struct RealBuild {
    BuildWorld w;
    BuildDeps deps = production_build_deps();
    std::vector<std::string> looked_up;

    RealBuild() {
        w.state->vt_api_key.set(std::string("key"));
        deps.tcp_table_snapshot = [this] { return w.tcp_rows; };
        deps.udp_port_owners = [] { return UdpOwnerMap{}; };
        deps.geo_lookup_batch = [](const std::vector<std::string>&, GeoRateLimiter&) { return GeoAnswers{}; };
        deps.vt_lookup = [this](const std::string& hash, const std::string&) {
            looked_up.push_back(hash);
            return VtResult{hash, "clean", 0, 70};
        };
        deps.mono_now = [this] { return w.mono; };
    }
    void add_row(std::uint32_t pid) {
        w.tcp_rows.push_back(tcp_row("10.0.0.2", static_cast<std::uint16_t>(40000 + w.tcp_rows.size()),
                                     "203.0.113.9", 4444, pid));
    }
    const Connection& build() {
        build_connections(*w.state, deps);
        const Connection* c = w.find(w.list().back().id);
        return *c;
    }
};

struct BindCase {
    const char* name;
    std::vector<std::string> prefix;  // how the private mount namespace is made
    bool own;                         // the child is this user's own process
};

class BoundOverAPackagedPath : public ::testing::TestWithParam<BindCase> {};

// Another program bound over a packaged path in a private mount namespace runs
// under the packaged path's name: it is unsigned, so listed as a threat. This
// user's own such process is hashed as what runs; another user's is not hashed
// at all (its path names another file here: the packaged one, or a private file
// of this user's).
TEST_P(BoundOverAPackagedPath, IsUnsignedAndListed) {
    if (::geteuid() != 0) GTEST_SKIP() << "mount namespaces of other users need root to set up";
    const BindCase& c = GetParam();
    if (!fs::exists(fs::path(platform::kDpkgDatabase) / "status") || !fs::exists(kPackaged))
        GTEST_SKIP() << "no dpkg database or no " << kPackaged;
    ASSERT_FALSE(is_known_process(kPackaged.filename().string()))
        << "pick a program the name lists do not hold";

    ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const fs::path client = dir / "client";
    fs::copy_file("/usr/bin/bash", client);  // waits on its input with -c 'read x'
    fs::permissions(client, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    std::vector<std::string> argv = c.prefix;
    for (const char* a : {"sh", "-c", "mount --bind \"$0\" \"$1\" && exec \"$1\" -c 'read x'"})
        argv.push_back(a);
    argv.push_back(client.string());
    argv.push_back(kPackaged.string());
    Child bound(argv);
    if (!bound.runs(*identity_at(client))) GTEST_SKIP() << c.name << ": no private mount namespace here";
    Child packaged({kPackaged.string()});
    ASSERT_TRUE(packaged.runs(*identity_at(kPackaged)));

    RealBuild real;
    real.add_row(packaged.pid());
    const Connection genuine = real.build();
    EXPECT_EQ(genuine.process, kPackaged.filename());
    EXPECT_NE(genuine.signer, kEmDash) << "the packaged program is signed by its maintainer";
    EXPECT_LT(genuine.threatScore, kSuspiciousScore);

    RealBuild borrowed;
    borrowed.add_row(bound.pid());
    const Connection impostor = borrowed.build();
    EXPECT_EQ(impostor.process, kPackaged.filename()) << "the shown name stays the kernel's";
    EXPECT_EQ(impostor.signer, kEmDash);
    EXPECT_GE(impostor.threatScore, kSuspiciousScore);
    if (c.own) {
        EXPECT_EQ(borrowed.looked_up, std::vector<std::string>{sha256_hex(file_bytes(client))})
            << "hashed as what runs";
    } else {
        EXPECT_TRUE(borrowed.looked_up.empty()) << "nothing of this user's is read for another's process";
        EXPECT_EQ(impostor.vtStatus, kEmDash);
    }
}

INSTANTIATE_TEST_SUITE_P(
    RunningImage, BoundOverAPackagedPath,
    ::testing::Values(BindCase{"root", {"unshare", "-m", "--propagation", "private"}, true},
                      // An ordinary user makes one with a user namespace of its own.
                      BindCase{
                          "nobody",
                          {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "unshare", "-rm"},
                          false}),
    [](const auto& info) { return std::string(info.param.name); });

// An executable replaced at the same path, its times set back to the old ones:
// the new process's image is hashed and looked up anew, while the old process,
// still running its old (now deleted) file, keeps the old verdict.
TEST(RunningImage, AReplacedExecutableGetsItsNewHashLookedUp) {
    ScratchDir dir;
    const fs::path app = dir / "app";
    fs::copy_file("/usr/bin/tac", app);
    const std::string old_bytes = file_bytes(app);
    const auto old_identity = *identity_at(app);
    Child first({app.string()});
    ASSERT_TRUE(first.runs(old_identity));

    RealBuild real;
    real.add_row(first.pid());
    real.w.flags_by_process["app"] = {"score-30"};
    real.deps.compute_flags = real.w.deps().compute_flags;  // "app" is a threat whatever its signer
    real.deps.threat_score = standin_score;
    EXPECT_EQ(real.build().vtStatus, "clean");
    ASSERT_EQ(real.looked_up, std::vector<std::string>{sha256_hex(old_bytes)});

    const fs::path next = dir / "app.new";
    fs::copy_file("/usr/bin/tac", next);
    std::ofstream(next, std::ios::binary | std::ios::app) << '\n';  // one byte more, still runs
    const struct timespec times[2] = {
        {old_identity.mtime_ns / 1'000'000'000, old_identity.mtime_ns % 1'000'000'000},
        {old_identity.mtime_ns / 1'000'000'000, old_identity.mtime_ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, next.c_str(), times, 0), 0);
    fs::rename(next, app);
    Child second({app.string()});
    ASSERT_TRUE(second.runs(*identity_at(app)));
    real.add_row(second.pid());
    real.w.advance(16s);
    const auto list = (real.build(), real.w.list());
    EXPECT_EQ(real.looked_up, (std::vector<std::string>{sha256_hex(old_bytes), sha256_hex(file_bytes(app))}));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].vtStatus, "clean") << "the old process still runs the old file, whose verdict holds";
    EXPECT_EQ(list[1].vtStatus, "clean");
}

}  // namespace
}  // namespace skd::test
