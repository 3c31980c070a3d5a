#include "platform/linux/socket_tables.h"

#include <bitset>
#include <cerrno>
#include <mutex>

#include "platform/linux/sock_diag.h"
#include "platform/privilege_helper.h"

namespace skd::platform::sockets {
namespace {

struct TableSource {
    sock_diag::Protocol protocol;
    AddressFamily family;
    const char* proc_path;
};

constexpr TableSource kSources[kTableCount] = {
    {sock_diag::Protocol::Tcp, AddressFamily::Inet, "/proc/net/tcp"},
    {sock_diag::Protocol::Tcp, AddressFamily::Inet6, "/proc/net/tcp6"},
    {sock_diag::Protocol::Udp, AddressFamily::Inet, "/proc/net/udp"},
    {sock_diag::Protocol::Udp, AddressFamily::Inet6, "/proc/net/udp6"},
};

// A family the kernel does not offer (IPv6 switched off: no file) is an empty
// table rather than an error.
std::optional<std::vector<procfs::SocketEntry>> read_proc_table(const TableSource& source) {
    int error = 0;
    auto text = procfs::read_whole_file(source.proc_path, error);
    if (!text) {
        if (error == ENOENT) return std::vector<procfs::SocketEntry>{};
        return std::nullopt;
    }
    return procfs::parse_proc_net(*text, source.family);
}

using Clock = std::chrono::steady_clock;

// The current reading; its mutex is held while a new one is taken, so threads
// asking at once share one reading instead of each taking their own.
struct Cache {
    std::mutex lock;
    std::shared_ptr<const SocketTables> reading;
    Clock::time_point taken;
    std::bitset<kTableCount> filled;
};

Cache& cache() {
    static Cache instance;
    return instance;
}

}  // namespace

SocketTables read_socket_tables() {
    SocketTables tables;
    std::unordered_set<std::uint64_t> wanted;
    for (std::size_t i = 0; i < kTableCount; ++i) {
        auto& rows = tables.entries[i];
        rows = sock_diag::dump(kSources[i].protocol, kSources[i].family);
        if (!rows) rows = read_proc_table(kSources[i]);
        if (!rows) continue;
        for (const auto& e : *rows)
            if (e.inode != 0) wanted.insert(e.inode);
    }
    // Other users' descriptors need ptrace rights, which only the capture helper holds.
    auto answered = helper_socket_owners(wanted);
    tables.owners = answered ? std::move(*answered) : procfs::socket_owners(wanted);
    return tables;
}

std::shared_ptr<const SocketTables> reading_for(Table table) {
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    const auto index = static_cast<std::size_t>(table);
    if (c.reading && !c.filled[index] && Clock::now() - c.taken < kReadingReuse) return c.reading;
    c.reading = std::make_shared<const SocketTables>(read_socket_tables());
    c.taken = Clock::now();
    c.filled.reset();
    return c.reading;
}

void note_filled(const std::shared_ptr<const SocketTables>& reading, Table table) {
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    if (c.reading == reading) c.filled.set(static_cast<std::size_t>(table));
}

}  // namespace skd::platform::sockets
