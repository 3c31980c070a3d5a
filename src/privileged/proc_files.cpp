#include "privileged/proc_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>

namespace skd::privileged::procfs {
namespace {

template <class T>
bool parse_number(std::string_view text, int base, T& value) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size();
}

bool is_pid_name(const char* name) {
    if (*name == '\0') return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9') return false;
    return true;
}

constexpr std::string_view kSocketLinkPrefix = "socket:[";

// Reads the links in one process's fd folder and hands over each socket's inode.
void scan_descriptors(int fd_dir, const std::function<void(std::uint64_t)>& seen) {
    DIR* dir = fdopendir(fd_dir);
    if (!dir) {
        close(fd_dir);
        return;
    }
    char link[64];
    while (dirent* d = readdir(dir)) {
        if (d->d_name[0] == '.') continue;
        ssize_t n = readlinkat(dirfd(dir), d->d_name, link, sizeof link);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof link) continue;
        std::string_view text(link, static_cast<std::size_t>(n));
        if (!text.starts_with(kSocketLinkPrefix) || text.back() != ']') continue;
        std::uint64_t inode = 0;
        if (parse_number(text.substr(kSocketLinkPrefix.size(), text.size() - kSocketLinkPrefix.size() - 1),
                         10, inode))
            seen(inode);
    }
    closedir(dir);
}

void scan_process(int proc_dir, std::uint32_t pid, const std::unordered_set<std::uint64_t>& wanted,
                  std::unordered_map<std::uint64_t, std::uint32_t>& owners) {
    for_each_socket_of(proc_dir, pid, [&](std::uint64_t inode) {
        if (wanted.contains(inode)) owners.try_emplace(inode, pid);
    });
}

}  // namespace

void for_each_socket_of(int proc_dir, std::uint32_t pid, const std::function<void(std::uint64_t)>& seen) {
    const std::string fd_path = std::to_string(pid) + "/fd";
    int fd_dir = openat(proc_dir, fd_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_dir >= 0) scan_descriptors(fd_dir, seen);
}

std::vector<std::uint32_t> list_pids(DIR* proc) {
    std::vector<std::uint32_t> pids;
    rewinddir(proc);
    while (dirent* d = readdir(proc)) {
        std::uint32_t pid = 0;
        if (is_pid_name(d->d_name) && parse_number(std::string_view(d->d_name), 10, pid)) pids.push_back(pid);
    }
    return pids;
}

std::optional<std::string> read_whole_file(const char* path, int& error) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            error = errno;
            close(fd);
            return std::nullopt;
        }
    }
    close(fd);
    return out;
}

std::optional<platform::FileIdentity> exe_identity(std::uint32_t pid) {
    struct stat st {};
    if (pid == 0 || ::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &st) != 0) return std::nullopt;
    return platform::identity_of(st);
}

std::optional<std::string> read_link(const std::string& path) {
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::unordered_map<std::uint64_t, std::uint32_t> socket_owners(
    const std::unordered_set<std::uint64_t>& wanted, const char* proc_root) {
    std::unordered_map<std::uint64_t, std::uint32_t> owners;
    if (wanted.empty()) return owners;
    DIR* proc = opendir(proc_root);
    if (!proc) return owners;
    while (dirent* d = readdir(proc)) {
        std::uint32_t pid = 0;
        if (!is_pid_name(d->d_name) || !parse_number(std::string_view(d->d_name), 10, pid)) continue;
        scan_process(dirfd(proc), pid, wanted, owners);
        if (owners.size() == wanted.size()) break;
    }
    closedir(proc);
    return owners;
}

std::unordered_map<std::uint64_t, std::uint32_t> socket_owners_searching(
    const std::unordered_set<std::uint64_t>& wanted, const std::vector<std::uint32_t>& first,
    const char* proc_root) {
    std::unordered_map<std::uint64_t, std::uint32_t> owners;
    if (wanted.empty()) return owners;
    DIR* proc = opendir(proc_root);
    if (!proc) return owners;
    std::vector<std::uint32_t> others = list_pids(proc);
    std::erase_if(others, [&](std::uint32_t pid) { return std::ranges::find(first, pid) != first.end(); });
    std::ranges::sort(others, std::greater<>());
    std::vector<std::uint32_t> order = first;
    order.insert(order.end(), others.begin(), others.end());
    for (std::uint32_t pid : order) {
        scan_process(dirfd(proc), pid, wanted, owners);
        if (owners.size() == wanted.size()) break;
    }
    closedir(proc);
    return owners;
}

}  // namespace skd::privileged::procfs
