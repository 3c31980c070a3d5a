/*
 * Looks programs up on PATH and runs one to its end, collecting its standard output and standard
 * error as two strings. run_program opens a pipe for each stream, spawns the child with them as
 * descriptors 1 and 2, closes its own write ends, drains both pipes and then reaps the child. The
 * order matters: waiting before draining could block for good once the child fills a pipe.
 */
#include "platform/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace skd::platform {
namespace {

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    bool open() {
        int fds[2];
        // O_CLOEXEC keeps these descriptors from leaking into spawned programs; the copies dup2
        // makes as 1 and 2 do not carry the flag, so they stay open in the child.
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        read_end = fds[0];
        write_end = fds[1];
        return true;
    }
    ~Pipe() {
        if (read_end >= 0) close(read_end);
        if (write_end >= 0) close(write_end);
    }
};

// Reads both pipes until both are closed, so neither can fill up and stall the child.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll ignores entries with a negative descriptor, so a finished stream no longer
                // wakes the loop; the pipe end itself stays open until ~Pipe closes it.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

}  // namespace

bool program_on_search_path(const std::string& program) {
    if (program.empty() || program.find('\0') != std::string::npos) return false;
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/bin:/usr/bin";
    for (;;) {
        const std::size_t colon = rest.find(':');
        std::string folder(rest.substr(0, colon));
        // An empty entry is the current folder, as execvp takes it.
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
        struct stat info;
        // X_OK alone would also accept a folder, where that bit means permission to search, so the
        // type is checked too.
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return true;
        // Without a colon, substr took the whole rest, so this was the last entry.
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

std::optional<ProgramOutput> run_program(const std::string& program, const std::vector<std::string>& args,
                                         std::string* start_error) {
    Pipe out, err;
    if (!out.open() || !err.open()) {
        if (start_error) *start_error = std::strerror(errno);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write_end, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write_end, 2);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        if (start_error) *start_error = std::strerror(rc);
        return std::nullopt;
    }
    // While this process holds a write end, read never reports end of file and drain would not
    // return. Setting -1 keeps ~Pipe from closing the same number again.
    close(out.write_end);
    out.write_end = -1;
    close(err.write_end);
    err.write_end = -1;

    ProgramOutput result;
    drain(out.read_end, err.read_end, result.stdout_text, result.stderr_text);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status and is reported as -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace skd::platform
