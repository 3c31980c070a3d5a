/*
 * Runs a program or a function in a child process, with its output in files, and waits for it with
 * a deadline. Both constructors leave a pid, or -1 when no child was started. From then on
 * wait_exit is the usual place where the child is reaped and its status kept, and running and
 * terminate go through it. The destructor kills and reaps a child whose end was not yet seen. In
 * an Env an empty value means that the variable is removed.
 */
#include "integration/shell/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace skd::test {
namespace {

void apply_env(const Env& env) {
    for (const auto& [name, value] : env) {
        if (value.empty()) {
            unsetenv(name.c_str());
        } else {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
}

// The parent's environment with `env` laid over it, built without touching the parent's own
// variables. Each entry is split at its first "=", so values may contain more of them.
std::vector<std::string> merged_environment(const Env& env) {
    std::map<std::string, std::string> all;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto eq = text.find('=');
        if (eq != std::string::npos) all[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
        if (value.empty()) {
            all.erase(name);
        } else {
            all[name] = value;
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : all) out.push_back(name + "=" + value);
    return out;
}

// The pointers lead into `texts`, which must outlive them unchanged. The null at the end is how
// the spawned program's lists are terminated.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// Exit code 101 stays 101; death by SIGKILL (9) becomes 137, as a shell reports it.
int decode_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Env& env,
                           const std::filesystem::path& out, const std::filesystem::path& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = argv;
    std::vector<std::string> envs = merged_environment(env);
    auto arg_ptrs = pointers(args);
    auto env_ptrs = pointers(envs);
    // With -1 the object stays usable: wait_exit returns nothing at once, running is false, and
    // the destructor has nothing to kill.
    if (posix_spawnp(&m_pid, arg_ptrs[0], &actions, nullptr, arg_ptrs.data(), env_ptrs.data()) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::ChildProcess(std::function<void()> body, const Env& env, const std::filesystem::path& out,
                           const std::filesystem::path& err) {
    m_pid = ::fork();
    // The parent leaves here, also when fork failed and gave -1. All that follows runs in the
    // child.
    if (m_pid != 0) return;
    int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    apply_env(env);
    body();
    // Without this the child would return into the copied test program and carry on with its
    // tests. _Exit also skips the exit handlers and static destructors it inherited.
    std::_Exit(120);
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds deadline) {
    // A child can be reaped only once, so a known status is returned from memory instead of asking
    // the system again.
    if (m_status || m_pid <= 0) return m_status;
    wait_until(
        [&] {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) m_status = decode_status(status);
            return m_status.has_value();
        },
        deadline);
    return m_status;
}

// A deadline of zero still makes one check, so this also reaps a child that has just ended.
bool ChildProcess::running() { return m_pid > 0 && !wait_exit(0ms); }

void ChildProcess::terminate() {
    if (running()) ::kill(m_pid, SIGTERM);
}

// The condition is tested before the clock, so it runs at least once, and once more after the last
// sleep even if the deadline has passed meanwhile.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(25ms);  // polling interval of a deadline wait
    }
}

std::string capture_output(const std::vector<std::string>& argv, const Env& env) {
    char path_template[] = "/tmp/skd-capture-XXXXXX";
    int fd = ::mkstemp(path_template);
    // Only the unique name is needed: the child opens the file itself by its path.
    if (fd >= 0) ::close(fd);
    std::filesystem::path path = path_template;
    {
        // The inner block ends the child before its file is read: one still running after 60
        // seconds is killed by the destructor.
        ChildProcess child(argv, env, path);
        child.wait_exit(60s);
    }
    std::string text = read_file(path);
    std::filesystem::remove(path);
    return text;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::optional<pid_t> child_named(pid_t parent, const std::string& name) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(parent) + "/task";
    // With an error code, a process that has already gone gives an empty loop instead of an
    // exception.
    std::error_code error;
    std::vector<pid_t> children;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        // The kernel lists children under the thread that created them, so every thread of the
        // parent is visited.
        std::ifstream list(task.path() / "children");
        for (pid_t child = 0; list >> child;) children.push_back(child);
    }
    // Compares only the start of the name, as the text read ends with a newline. Direct children
    // are tried before any deeper level.
    for (pid_t child : children)
        if (read_file("/proc/" + std::to_string(child) + "/comm").rfind(name, 0) == 0) return child;
    // A sandboxed child runs under a launcher (bubblewrap): look further down.
    for (pid_t child : children)
        if (auto found = child_named(child, name)) return found;
    return std::nullopt;
}

}  // namespace skd::test
