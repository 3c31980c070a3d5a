// Process facts from /proc/PID: the name is the file name of the executable
// (/proc/PID/exe), else the kernel's short name (Name: in /proc/PID/status).
// The executable link is withheld for kernel threads, zombies and, without
// ptrace rights, other users' processes.
#include "platform/process_facts.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "privileged/helper_client.h"
#include "privileged/proc_files.h"

namespace skd::platform {
namespace {

// What the kernel appends to the executable link once the file is gone.
constexpr std::string_view kDeletedMark = " (deleted)";

// The value of one "Key:\tvalue" line of /proc/PID/status.
std::optional<std::string_view> status_value(std::string_view status, std::string_view key) {
    std::size_t at = 0;
    while (at < status.size()) {
        std::size_t end = status.find('\n', at);
        if (end == std::string_view::npos) end = status.size();
        std::string_view line = status.substr(at, end - at);
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
            std::string_view value = line.substr(key.size() + 1);
            while (!value.empty() && (value.front() == '\t' || value.front() == ' ')) value.remove_prefix(1);
            return value;
        }
        at = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ProcessFacts> query_process(std::uint32_t pid) {
    if (pid == 0) return std::nullopt;
    const std::string dir = "/proc/" + std::to_string(pid);
    int error = 0;
    auto status = privileged::procfs::read_whole_file((dir + "/status").c_str(), error);
    if (!status) return std::nullopt;
    // /proc also answers for thread ids that are not listed; only a process counts.
    auto tgid = status_value(*status, "Tgid");
    if (!tgid || *tgid != std::to_string(pid)) return std::nullopt;

    ProcessFacts facts;
    facts.start_time = process_start_time(pid).value_or(0);
    const std::string exe_link = dir + "/exe";
    facts.exe_path = privileged::procfs::read_link(exe_link);
    bool unlinked = facts.exe_path && privileged::procfs::image_unlinked(exe_link).value_or(false);
    // Another user's executable link needs ptrace rights, which only the capture helper holds.
    if (!facts.exe_path && errno == EACCES)
        if (auto answered = privileged::helper_exe_path(pid)) {
            if (*answered) facts.exe_path = (*answered)->path;
            unlinked = *answered && (*answered)->unlinked;
        }
    if (facts.exe_path && !facts.exe_path->empty()) {
        // The path stays as the kernel reports it; the name is that of the program,
        // also after its file was replaced (an upgrade) and the link is marked. The
        // mark is taken off only when the file really is unlinked: a file may be
        // named so itself.
        std::string_view path = *facts.exe_path;
        if (unlinked && path.ends_with(kDeletedMark)) path.remove_suffix(kDeletedMark.size());
        std::size_t slash = path.rfind('/');
        facts.name = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    } else {
        facts.exe_path.reset();
        facts.name = std::string(status_value(*status, "Name").value_or(""));
    }
    return facts;
}

std::optional<std::uint64_t> process_start_time(std::uint32_t pid) {
    if (pid == 0) return std::nullopt;
    auto started = privileged::procfs::read_process_start(pid);
    if (!started) return std::nullopt;
    return started->start;
}

}  // namespace skd::platform
