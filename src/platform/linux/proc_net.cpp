#include "platform/linux/proc_net.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>

namespace skd::platform::procfs {
namespace {

// Splits at runs of blanks; answers no more than `max` fields.
std::vector<std::string_view> fields(std::string_view line, std::size_t max) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size() && out.size() < max) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

template <class T>
bool parse_number(std::string_view text, int base, T& value) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size();
}

// "0100007F:0277" (IPv4) or "00000000000000000000000001000000:0277" (IPv6). The
// kernel prints each 32-bit word of the address as the hex of its in-memory
// value, so copying the parsed words back gives the network-order bytes.
bool parse_endpoint(std::string_view text, AddressFamily family, std::array<std::uint8_t, 16>& addr,
                    std::uint16_t& port) {
    const std::size_t words = family == AddressFamily::Inet ? 1 : 4;
    if (text.size() != words * 8 + 5 || text[words * 8] != ':') return false;
    for (std::size_t w = 0; w < words; ++w) {
        std::uint32_t word = 0;
        if (!parse_number(text.substr(w * 8, 8), 16, word)) return false;
        std::memcpy(addr.data() + w * 4, &word, 4);
    }
    return parse_number(text.substr(words * 8 + 1), 16, port);
}

// Fields of a row, for example (heading shortened):
//   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode
//    0: 0100007F:0277 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 20641 1 ...
constexpr std::size_t kLocalField = 1, kRemoteField = 2, kStateField = 3, kInodeField = 9;

std::optional<SocketEntry> parse_line(std::string_view line, AddressFamily family) {
    auto f = fields(line, kInodeField + 1);
    if (f.size() <= kInodeField || f[0].back() != ':') return std::nullopt;
    SocketEntry e;
    if (!parse_endpoint(f[kLocalField], family, e.local_addr, e.local_port)) return std::nullopt;
    if (!parse_endpoint(f[kRemoteField], family, e.remote_addr, e.remote_port)) return std::nullopt;
    if (f[kStateField].size() != 2 || !parse_number(f[kStateField], 16, e.state)) return std::nullopt;
    if (!parse_number(f[kInodeField], 10, e.inode)) return std::nullopt;
    return e;
}

bool is_pid_name(const char* name) {
    if (*name == '\0') return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9') return false;
    return true;
}

constexpr std::string_view kSocketLinkPrefix = "socket:[";

// Reads the links in one process's fd folder and records the wanted sockets.
void scan_descriptors(int fd_dir, std::uint32_t pid, const std::unordered_set<std::uint64_t>& wanted,
                      std::unordered_map<std::uint64_t, std::uint32_t>& owners) {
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
        if (!parse_number(text.substr(kSocketLinkPrefix.size(), text.size() - kSocketLinkPrefix.size() - 1),
                          10, inode))
            continue;
        if (wanted.contains(inode)) owners.try_emplace(inode, pid);
    }
    closedir(dir);
}

// The descriptors of one process under the open /proc directory; a process
// that has gone or whose descriptors cannot be read is passed over.
void scan_process(int proc_dir, std::uint32_t pid, const std::unordered_set<std::uint64_t>& wanted,
                  std::unordered_map<std::uint64_t, std::uint32_t>& owners) {
    const std::string fd_path = std::to_string(pid) + "/fd";
    int fd_dir = openat(proc_dir, fd_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_dir >= 0) scan_descriptors(fd_dir, pid, wanted, owners);
}

}  // namespace

std::vector<SocketEntry> parse_proc_net(std::string_view text, AddressFamily family) {
    std::vector<SocketEntry> out;
    bool heading = true;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (heading) {
            heading = false;
            continue;
        }
        if (auto e = parse_line(line, family)) out.push_back(*e);
    }
    return out;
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
    std::vector<std::uint32_t> others;
    while (dirent* d = readdir(proc)) {
        std::uint32_t pid = 0;
        if (is_pid_name(d->d_name) && parse_number(std::string_view(d->d_name), 10, pid) &&
            std::ranges::find(first, pid) == first.end())
            others.push_back(pid);
    }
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

}  // namespace skd::platform::procfs
