#include "platform/executable_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "privileged/helper_client.h"
#include "privileged/proc_files.h"

namespace skd::platform {
namespace {

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    int get() const { return m_fd; }
    bool ok() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// The kernel's own limit on links met in one path (ELOOP).
constexpr int kMaxLinks = 40;

std::string self_fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// access(2) decides with the real user ID and, for a user other than root,
// without capabilities: the user's own right, which open(2) under
// cap_dac_read_search would have passed over. Asked of the open file itself, so
// the answer is about the file that is read.
bool user_may_read(int fd) { return ::access(self_fd_path(fd).c_str(), R_OK) == 0; }

// Reads a regular file up to the size it had when opened: a file that grows
// while it is read (or claims to be endless) cannot hold the reader.
// `expected`: the identity the open file must have, else nothing is read.
bool read_bounded(int fd, const ChunkSink& sink, const std::optional<FileIdentity>& expected = std::nullopt) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !user_may_read(fd)) return false;
    if (expected && identity_of(st) != *expected) return false;
    if (static_cast<std::uint64_t>(st.st_size) > kMaxImageBytes) return false;
    std::vector<char> buffer(64 * 1024);
    auto left = static_cast<std::uint64_t>(st.st_size);
    while (left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        ssize_t n = ::read(fd, buffer.data(), want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;  // shrank meanwhile: what was there
        sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        left -= static_cast<std::uint64_t>(n);
    }
    return true;
}

bool trusted_link_owner(uid_t owner) { return owner == ::getuid() || owner == 0; }

// The names of `text` in order, put before those still to resolve.
void put_names_first(std::deque<std::string>& names, std::string_view text) {
    std::vector<std::string> found;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('/'), text.size());
        if (std::string_view name = text.substr(0, end); !name.empty() && name != ".")
            found.emplace_back(name);
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    names.insert(names.begin(), found.begin(), found.end());
}

std::optional<std::string> link_text(int link_fd) {
    std::string buffer(PATH_MAX, '\0');
    ssize_t n = ::readlinkat(link_fd, "", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

int open_start(bool absolute) { return ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC); }

// Finds what `path` names, one name at a time and never following a link by
// itself, so that a link in a folder name is judged like the last name's: it is
// followed only when trusted. O_PATH runs no device's open and never waits on a
// pipe.
std::optional<int> locate(const std::string& path) {
    Fd at(open_start(path.starts_with('/')));
    std::deque<std::string> names;
    put_names_first(names, path);
    int links = 0;
    while (at.ok() && !names.empty()) {
        Fd next(::openat(at.get(), names.front().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        names.pop_front();
        struct stat st {};
        if (!next.ok() || ::fstat(next.get(), &st) != 0) return std::nullopt;
        if (S_ISLNK(st.st_mode)) {
            if (!trusted_link_owner(st.st_uid) || ++links > kMaxLinks) return std::nullopt;
            auto target = link_text(next.get());
            if (!target) return std::nullopt;
            if (target->starts_with('/')) at = Fd(open_start(true));
            put_names_first(names, *target);
            continue;
        }
        if (!names.empty() && !S_ISDIR(st.st_mode)) return std::nullopt;
        at = std::move(next);
    }
    if (!at.ok()) return std::nullopt;
    return at.release();
}

// "Uid:\t1000\t1000\t1000\t1000": real, effective, saved, file system.
bool owned_by_user(int proc_dir) {
    Fd status(::openat(proc_dir, "status", O_RDONLY | O_CLOEXEC));
    if (!status.ok()) return false;
    std::string text(4096, '\0');
    ssize_t n = ::read(status.get(), text.data(), text.size());
    if (n <= 0) return false;
    text.resize(static_cast<std::size_t>(n));
    std::size_t at = text.find("\nUid:");
    if (at == std::string::npos) return false;
    unsigned long real = 0;
    unsigned long effective = 0;
    if (std::sscanf(text.c_str() + at + 5, "%lu %lu", &real, &effective) != 2) return false;
    const uid_t me = ::getuid();
    return real == me && effective == me;
}

// The located file, opened for reading: reopening it through its descriptor
// reads that very file, whatever the path names now.
std::optional<int> open_located(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    auto located = locate(path);
    if (!located) return std::nullopt;
    Fd where(*located);
    struct stat st {};
    if (::fstat(where.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    Fd file(::open(self_fd_path(where.get()).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.ok()) return std::nullopt;
    return file.release();
}

}  // namespace

bool read_user_file(const std::string& path, const ChunkSink& sink) {
    auto file = open_located(path);
    return file && read_bounded(Fd(*file).get(), sink);
}

std::optional<FileIdentity> running_image_identity(std::uint32_t pid) {
    if (auto identity = privileged::procfs::exe_identity(pid)) return identity;
    // Another user's executable link needs ptrace rights, which only the capture helper holds.
    if (errno != EACCES && errno != EPERM) return std::nullopt;
    if (auto answered = privileged::helper_exe_identity(pid)) return *answered;
    return std::nullopt;
}

bool read_process_image(std::uint32_t pid, const std::string& path, const FileIdentity& image,
                        const ChunkSink& sink) {
    // The folder stands for this process: should it end and its PID be reused,
    // every lookup below fails instead of reading the newcomer.
    Fd proc_dir(
        pid == 0 ? -1 : ::open(("/proc/" + std::to_string(pid)).c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
    if (proc_dir.ok() && owned_by_user(proc_dir.get())) {
        Fd own(::openat(proc_dir.get(), "exe", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (own.ok()) return read_bounded(own.get(), sink, image);
    }
    // Another user's file is read by its path here, and a path names another
    // file in another mount namespace: only the running image itself counts.
    auto file = open_located(path);
    return file && read_bounded(Fd(*file).get(), sink, image);
}

}  // namespace skd::platform
