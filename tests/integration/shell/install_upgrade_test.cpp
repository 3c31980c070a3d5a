// An upgrade by the install step leaves no copy that runs with rights. Whoever
// opened an earlier copy keeps its inode when the step puts a new file in its
// place, and runs it through /proc/self/fd/N: so every copy the step replaces,
// and every granted copy at the place earlier versions of it granted
// (build/<preset>), must lose its rights and its mode in place first. A
// throwaway user outside the capture group holds descriptors on such copies
// from before a real install into a temporary prefix.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "integration/shell/child_process.h"
#include "integration/shell/throwaway_user.h"
#include "support/scratch_dir.h"

namespace skd::test {
namespace {

constexpr auto kDeadline = 60s;
// As the first install step granted them: cap_dac_read_search (2),
// cap_net_admin (12), cap_net_raw (13), cap_sys_ptrace (19).
constexpr const char* kOldRights = "cap_net_raw,cap_net_admin,cap_sys_ptrace,cap_dac_read_search+ep";
constexpr const char* kOldRightsShown = "cap_dac_read_search,cap_net_admin,cap_net_raw,cap_sys_ptrace=ep";
constexpr const char* kOldCapEff = "CapEff 0000000000083004";

// Runs the file open on `fd` as `cat /proc/self/status`: through /proc/self/fd/N
// for a descriptor opened O_PATH, through fexecve for one opened to read.
// Answers its "CapEff HEX", or why it did not run.
std::string run_through(int fd, bool by_path) {
    int out[2];
    if (pipe(out) != 0) return "no pipe";
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    char cat[] = "cat", status[] = "/proc/self/status";
    char* const argv[] = {cat, status, nullptr};
    char* const envp[] = {nullptr};
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        by_path ? execve(path.c_str(), argv, envp) : fexecve(fd, argv, envp);
        // Straight to the pipe: stdout's buffer holds the holder's lines.
        dprintf(1, "exec failed: %s\n", std::strerror(errno));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    close(out[0]);
    waitpid(child, nullptr, 0);
    const auto at = text.find("CapEff:\t");
    if (at != std::string::npos) return "CapEff " + text.substr(at + 8, 16);
    return text.substr(0, text.find('\n'));
}

// As the user: opens each of `files` O_PATH and the first also to read, says
// "ready", then for each byte read from `commands` runs every one through its
// descriptor and writes a line "<byte> <how> <path>: <what ran>".
[[noreturn]] void hold_as(const ThrowawayUser& user, const std::vector<std::filesystem::path>& files,
                          int commands) {
    if (!user.become()) std::_Exit(2);
    struct Held {
        std::string label;
        int fd;
        bool by_path;
    };
    std::vector<Held> held;
    for (const auto& file : files)
        held.push_back({"path " + file.string(), open(file.c_str(), O_PATH | O_CLOEXEC), true});
    held.push_back({"read " + files[0].string(), open(files[0].c_str(), O_RDONLY | O_CLOEXEC), false});
    for (const auto& h : held)
        if (h.fd < 0) std::_Exit(3);
    std::printf("ready\n");
    std::fflush(stdout);
    for (char phase = 0; read(commands, &phase, 1) == 1;) {
        for (const auto& h : held)
            std::printf("%c %s: %s\n", phase, h.label.c_str(), run_through(h.fd, h.by_path).c_str());
        std::fflush(stdout);
    }
    std::_Exit(0);
}

// The lines of `phase` in the holder's output, once all `count` have come.
std::vector<std::string> phase_lines(const std::filesystem::path& out, char phase, std::size_t count) {
    std::vector<std::string> lines;
    wait_until(
        [&] {
            lines.clear();
            std::istringstream text(read_file(out));
            for (std::string line; std::getline(text, line);)
                if (line.size() > 2 && line[0] == phase && line[1] == ' ') lines.push_back(line.substr(2));
            return lines.size() >= count;
        },
        kDeadline);
    return lines;
}

TEST(InstallUpgrade, NoEarlierCopyRunsWithItsRightsThroughADescriptorHeldFromBefore) {
    if (geteuid() != 0) GTEST_SKIP() << "granting file capabilities and making a user needs root";
    ThrowawayUser user("skdt36h");
    ASSERT_TRUE(user.exists());
    // The script in a checkout of its own, whose build folder an earlier version
    // granted, and the prefix an earlier version installed into.
    ScratchDir checkout, prefix;
    for (const auto& dir : {checkout.path(), checkout / "build/release", prefix.path(), prefix / "bin"}) {
        std::filesystem::create_directories(dir);
        ::chmod(dir.c_str(), 0755);
    }
    std::filesystem::create_directories(checkout / "scripts");
    std::filesystem::copy_file(std::string(SKD_SOURCE_DIR) + "/scripts/install.sh",
                               checkout / "scripts/install.sh");
    // Each earlier copy is cat, so that a run through a descriptor shows its rights.
    const std::vector<std::filesystem::path> earlier = {
        prefix / "bin/skelvardune-helper", prefix / "bin/skelvardune",
        checkout / "build/release/skelvardune-helper", checkout / "build/release/skelvardune"};
    for (const auto& file : earlier) {
        std::filesystem::copy_file("/usr/bin/cat", file);
        ::chmod(file.c_str(), 0755);
        capture_output({"setcap", kOldRights, file.string()}, {});
    }

    int commands[2];
    ASSERT_EQ(pipe2(commands, O_CLOEXEC), 0);
    const auto out = prefix / "holder.out";
    ChildProcess holder([&] { hold_as(user, earlier, commands[0]); }, {}, out, prefix / "holder.err");
    close(commands[0]);
    std::unique_ptr<int, void (*)(int*)> close_commands(&commands[1], [](int* fd) { close(*fd); });
    ASSERT_TRUE(wait_until([&] { return read_file(out).starts_with("ready\n"); }, kDeadline))
        << read_file(prefix / "holder.err");
    // Before: each copy runs with its rights through the descriptor.
    ASSERT_EQ(write(commands[1], "b", 1), 1);
    for (const auto& line : phase_lines(out, 'b', earlier.size() + 1))
        EXPECT_EQ(line.substr(line.find(": ") + 2), kOldCapEff) << line;

    const std::string installed = capture_output({"bash", (checkout / "scripts/install.sh").string(),
                                                  "--built", SKD_BINARY_DIR, prefix.path().string()},
                                                 {{"SUDO_USER", ""}});
    for (const auto& file : earlier)
        EXPECT_NE(installed.find("demoted " + file.string() + " (had " + kOldRightsShown +
                                 ", now no capabilities, mode 0700)"),
                  std::string::npos)
            << installed;
    EXPECT_NE(installed.find(prefix.path().string() +
                             "/bin/skelvardune-helper cap_dac_read_search,cap_net_raw,cap_sys_ptrace=ep"),
              std::string::npos)
        << installed;

    // After: none runs at all for her (root's alone, mode 0700), and none holds a right.
    ASSERT_EQ(write(commands[1], "a", 1), 1);
    const auto after = phase_lines(out, 'a', earlier.size() + 1);
    EXPECT_EQ(after.size(), earlier.size() + 1);
    for (const auto& line : after)
        EXPECT_EQ(line.substr(line.find(": ") + 2), "exec failed: Permission denied") << line;
    // The copies she holds, as root sees them through her descriptors.
    std::size_t held = 0;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(holder.pid()) + "/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (!target.starts_with((prefix / "bin/").string()) && !target.starts_with(checkout.path().string()))
            continue;
        ++held;
        struct stat st {};
        EXPECT_EQ(::stat(fd.path().c_str(), &st), 0) << target;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << target;
        EXPECT_EQ(capture_output({"getcap", fd.path().string()}, {}), "") << target;
    }
    EXPECT_EQ(held, earlier.size() + 1);
}

}  // namespace
}  // namespace skd::test
