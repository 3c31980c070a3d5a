/*
 * Reads process facts from /proc and finds which process holds a given socket. A search goes
 * through the process folders, opens each one's fd folder and reads its links; inodes come back
 * through callbacks, and the search keeps those it was asked for. Processes may end between any
 * two steps, so a folder or link that cannot be read is passed over rather than ending the search.
 * Nothing is cached here: each call opens what it reads and closes it again.
 */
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

// The whole text must be one number that fits T. from_chars stops quietly at the first foreign
// character, so "12a" is refused by the check on `end`, and an overflowing number by `ec`.
template <class T>
bool parse_number(std::string_view text, int base, T& value) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size();
}

// /proc also holds entries that are not processes, such as "self" and "net"; only names made up of
// digits pass.
bool is_pid_name(const char* name) {
    if (*name == '\0') return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9') return false;
    return true;
}

constexpr std::string_view kSocketLinkPrefix = "socket:[";

// The inode of a "socket:[N]" link text; nothing for any other link.
std::optional<std::uint64_t> socket_inode(std::string_view text) {
    // The prefix is tested first, so the text is not empty when back() is called.
    if (!text.starts_with(kSocketLinkPrefix) || text.back() != ']') return std::nullopt;
    std::uint64_t inode = 0;
    // In "socket:[12345]", 14 characters long, the prefix takes 8 and the bracket 1, which leaves
    // 5 digits. "socket:[]" leaves none and is refused by parse_number.
    if (!parse_number(text.substr(kSocketLinkPrefix.size(), text.size() - kSocketLinkPrefix.size() - 1), 10,
                      inode))
        return std::nullopt;
    return inode;
}

// Descriptors read between two looks at the clock: a process may hold tens of
// thousands, and a search must keep to its budget inside one process too.
constexpr int kDescriptorsPerCheck = 64;

// Reads the links in one process's fd folder from descriptor `from` on and hands
// over each socket's inode and number; see read_sockets_of.
std::optional<int> scan_descriptors(int fd_dir, int from, const std::function<bool()>& over,
                                    const std::function<void(std::uint64_t, int)>& seen) {
    // The folder's position is the descriptor number plus two (for "." and "..").
    if (from > 0 && lseek(fd_dir, static_cast<off_t>(from) + 2, SEEK_SET) < 0) from = 0;
    // From here the stream owns fd_dir and closedir closes it; only when fdopendir fails must it
    // be closed by hand. Callers must not close it in either case.
    DIR* dir = fdopendir(fd_dir);
    if (!dir) {
        close(fd_dir);
        return std::nullopt;
    }
    // A socket link needs at most 29 characters: 8 for the prefix, 20 for the largest 64-bit inode
    // and 1 for the bracket. A link that fills the buffer may have been cut and cannot be a
    // socket's, so it is skipped.
    char link[64];
    std::optional<int> stopped_at;
    int read = 0;
    while (dirent* d = readdir(dir)) {
        int fd = 0;
        if (d->d_name[0] == '.' || !parse_number(std::string_view(d->d_name), 10, fd)) continue;
        if (fd < from) continue;
        // The check comes before the link is read, so the number returned is of a descriptor not
        // yet handled and the next call can start at it. With descriptors 0 to 99 and `from` 0,
        // the 64th is number 63: 0 to 62 have been read and 63 is returned. As the first 63 are
        // read without asking, a call moves forward even when the budget is already spent.
        if (++read % kDescriptorsPerCheck == 0 && over()) {
            stopped_at = fd;
            break;
        }
        ssize_t n = readlinkat(dirfd(dir), d->d_name, link, sizeof link);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof link) continue;
        if (auto inode = socket_inode(std::string_view(link, static_cast<std::size_t>(n)))) seen(*inode, fd);
    }
    closedir(dir);
    return stopped_at;
}

// try_emplace keeps an owner already recorded, so when several processes share a socket the one
// scanned first wins. The order in which callers scan therefore decides the answer.
void scan_process(int proc_dir, std::uint32_t pid, const std::unordered_set<std::uint64_t>& wanted,
                  std::unordered_map<std::uint64_t, std::uint32_t>& owners) {
    for_each_socket_of(proc_dir, pid, [&](std::uint64_t inode) {
        if (wanted.contains(inode)) owners.try_emplace(inode, pid);
    });
}

}  // namespace

// Since `over` never asks to stop, the whole folder is read in one go and there is no position to
// return.
void for_each_socket_of(int proc_dir, std::uint32_t pid, const std::function<void(std::uint64_t)>& seen) {
    read_sockets_of(
        proc_dir, pid, 0, [] { return false; }, [&](std::uint64_t inode, int) { seen(inode); });
}

std::optional<int> read_sockets_of(int proc_dir, std::uint32_t pid, int from,
                                   const std::function<bool()>& over,
                                   const std::function<void(std::uint64_t inode, int fd)>& seen) {
    const std::string fd_path = std::to_string(pid) + "/fd";
    // Opened relative to proc_dir, so the search stays in the /proc tree the caller opened. The
    // descriptor passes to scan_descriptors, which closes it.
    int fd_dir = openat(proc_dir, fd_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_dir < 0) return std::nullopt;
    return scan_descriptors(fd_dir, from, over, seen);
}

bool holds_socket(int fd_dir, int fd, std::uint64_t inode) {
    char link[64];
    const std::string name = std::to_string(fd);
    ssize_t n = readlinkat(fd_dir, name.c_str(), link, sizeof link);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof link) return false;
    // An empty optional equals no inode, so a descriptor that has since become a file or pipe
    // gives false.
    return socket_inode(std::string_view(link, static_cast<std::size_t>(n))) == inode;
}

std::size_t descriptor_count(int proc_dir, std::uint32_t pid) {
    struct stat st {};
    const std::string fd_path = std::to_string(pid) + "/fd";
    // The size is read through fstatat without opening the folder or listing it. A failure and an
    // unknown count both give 0, so 0 does not prove that the process holds no descriptors.
    if (fstatat(proc_dir, fd_path.c_str(), &st, 0) != 0 || st.st_size < 0) return 0;
    return static_cast<std::size_t>(st.st_size);
}

std::optional<ProcessStart> read_process_start(std::uint32_t pid) {
    // The path is absolute, so openat does not use the directory argument.
    return read_process_start(AT_FDCWD, pid, "/proc/");
}

std::optional<ProcessStart> read_process_start(int proc_dir, std::uint32_t pid, const char* prefix) {
    const std::string path = prefix + std::to_string(pid) + "/stat";
    int fd = openat(proc_dir, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[1024];
    // One byte fewer than the buffer is requested, but no terminator is written: the text is
    // bounded by `n` alone.
    ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n <= 0) return std::nullopt;
    // "pid (name) state ppid ..." with the start time the 22nd field; the name
    // may hold spaces and parentheses, so fields are counted after its last ')'.
    std::string_view text(buffer, static_cast<std::size_t>(n));
    // For "42 (a) b) S 1 ..." the last ')' is the one after "b", and counting goes on from " S 1
    // ...".
    std::size_t at = text.rfind(')');
    if (at == std::string_view::npos) return std::nullopt;
    text.remove_prefix(at + 1);
    ProcessStart found;
    // Counting starts at 3 because the PID and the name were cut off with the ')'. When the text
    // ends early the remaining values are empty, and parse_number refuses them at field 4 or 22,
    // so a half-filled result is not returned.
    for (int field = 3; field <= 22; ++field) {
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        std::size_t end = std::min(text.find(' '), text.size());
        std::string_view value = text.substr(0, end);
        if (field == 4 && !parse_number(value, 10, found.parent)) return std::nullopt;
        if (field == 22 && !parse_number(value, 10, found.start)) return std::nullopt;
        text.remove_prefix(end);
    }
    return found;
}

std::vector<std::uint32_t> list_pids(DIR* proc) {
    std::vector<std::uint32_t> pids;
    // Rewinding lets the same open stream be listed again, and picks up processes that started
    // since.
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
        // A read may return less than the buffer holds, so only 0 counts as the end. An
        // interrupted read falls through all three branches and is tried again.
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
    // stat follows the link, so the identity is that of the program file and not of the link
    // itself.
    if (pid == 0 || ::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &st) != 0) return std::nullopt;
    return platform::identity_of(st);
}

std::optional<std::string> read_link(const std::string& path) {
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return std::nullopt;
        // readlink cuts a long target without saying so, so only a result shorter than the buffer
        // is known to be whole. A target of exactly 256 bytes fills the first buffer and is read
        // again with 512.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<bool> image_unlinked(const std::string& exe_link) {
    // O_PATH yields a descriptor that fstat accepts without opening the file for reading, so read
    // permission on the program is not needed.
    int fd = open(exe_link.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    const bool read = fstat(fd, &st) == 0;
    close(fd);
    if (!read) return std::nullopt;
    return st.st_nlink == 0;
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
        // Only wanted inodes enter `owners`, each once, so equal sizes mean that all were found
        // and the remaining processes need no look.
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
    // Without this the processes in `first` would be scanned a second time among the others. A PID
    // in `first` that has ended does no harm, as its fd folder fails to open.
    std::erase_if(others, [&](std::uint32_t pid) { return std::ranges::find(first, pid) != first.end(); });
    std::ranges::sort(others, std::greater<>());
    std::vector<std::uint32_t> order = first;
    // With `first` {50, 20} and processes 10, 20, 50 and 90, the order becomes 50, 20, 90, 10.
    // Processes that start after the listing are not looked at.
    order.insert(order.end(), others.begin(), others.end());
    for (std::uint32_t pid : order) {
        scan_process(dirfd(proc), pid, wanted, owners);
        if (owners.size() == wanted.size()) break;
    }
    closedir(proc);
    return owners;
}

}  // namespace skd::privileged::procfs
