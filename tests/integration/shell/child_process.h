#pragma once
// Child processes of a test: started with chosen environment variables and
// output files, waited for with a deadline, ended by their own PID.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace skd::test {

using Env = std::map<std::string, std::string>;
using namespace std::chrono_literals;

class ChildProcess {
public:
    // Starts `argv` (argv[0] looked up on PATH) with the current environment
    // changed by `env` (an empty value removes the variable).
    ChildProcess(const std::vector<std::string>& argv, const Env& env,
                 const std::filesystem::path& out = "/dev/null",
                 const std::filesystem::path& err = "/dev/null");
    // Runs `body` in a forked child with `env` applied; the child never returns.
    ChildProcess(std::function<void()> body, const Env& env, const std::filesystem::path& out,
                 const std::filesystem::path& err);
    ~ChildProcess();  // ends the process (SIGKILL) when still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // The exit code (or 128 + signal) once the process has ended, waiting at
    // most `deadline`.
    std::optional<int> wait_exit(std::chrono::milliseconds deadline);
    bool running();
    void terminate();

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// Polls `condition` until it holds or `deadline` passes.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline);

// Runs a command to its end and answers its standard output.
std::string capture_output(const std::vector<std::string>& argv, const Env& env);

std::string read_file(const std::filesystem::path& path);

// The descendant of `parent` (a child, else a child's descendant) whose command
// name starts with `name` (as /proc shows it, at most 15 characters:
// "WebKitWebProces"), if one runs.
std::optional<pid_t> child_named(pid_t parent, const std::string& name);

}  // namespace skd::test
