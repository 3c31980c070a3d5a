#include "platform/linux/socket_tables.h"

#include <bitset>
#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/linux/sock_diag.h"
#include "privileged/helper_client.h"
#include "privileged/proc_files.h"
#include "privileged/socket_owner_index.h"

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
    auto text = privileged::procfs::read_whole_file(source.proc_path, error);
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

std::optional<std::vector<procfs::SocketEntry>> read_table(Table table) {
    const TableSource& source = kSources[static_cast<std::size_t>(table)];
    auto rows = sock_diag::dump(source.protocol, source.family);
    return rows ? std::move(rows) : read_proc_table(source);
}

// The owners this process finds itself, remembered between readings.
struct LocalIndex {
    std::mutex lock;  // guards index
    privileged::SocketOwnerIndex index;
};

LocalIndex& local_index() {
    static LocalIndex instance;
    return instance;
}

privileged::SocketOwners owners_of(const std::unordered_set<std::uint64_t>& wanted,
                                   privileged::OwnerReading kind) {
    // Other users' descriptors need ptrace rights, which only the capture helper
    // holds; it searches with an index of its own.
    if (auto answered = privileged::helper_socket_owners(wanted, kind)) return std::move(*answered);
    LocalIndex& local = local_index();
    std::lock_guard guard(local.lock);
    return local.index.owners(wanted, kind);
}

}  // namespace

SocketTables read_socket_tables() {
    SocketTables tables;
    std::unordered_set<std::uint64_t> wanted;
    for (std::size_t i = 0; i < kTableCount; ++i) {
        auto& rows = tables.entries[i];
        rows = read_table(static_cast<Table>(i));
        if (!rows) continue;
        for (const auto& e : *rows)
            if (e.inode != 0) wanted.insert(e.inode);
    }
    tables.owners = owners_of(wanted, privileged::OwnerReading::kWholeTables);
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

namespace skd::platform {

std::unordered_map<std::uint16_t, std::uint32_t> udp_owners_of_ports(std::span<const std::uint16_t> ports) {
    using sockets::Table;
    const std::unordered_set<std::uint16_t> wanted_ports(ports.begin(), ports.end());
    std::vector<std::pair<std::uint16_t, std::uint64_t>> found;  // port, inode; IPv4 rows first
    std::unordered_set<std::uint64_t> inodes;
    for (Table table : {Table::Udp4, Table::Udp6}) {
        auto rows = sockets::read_table(table);
        if (!rows) continue;
        for (const auto& e : *rows)
            if (wanted_ports.contains(e.local_port)) {
                found.emplace_back(e.local_port, e.inode);
                if (e.inode != 0) inodes.insert(e.inode);
            }
    }
    // Known sockets come from the index; only those opened since are searched for.
    const auto owners = inodes.empty() ? privileged::SocketOwners{}
                                       : sockets::owners_of(inodes, privileged::OwnerReading::kFewSockets);
    std::unordered_map<std::uint16_t, std::uint32_t> result;
    for (const auto& [port, inode] : found) {
        auto owner = owners.find(inode);
        result.insert_or_assign(port, owner == owners.end() ? 0u : owner->second);
    }
    return result;
}

}  // namespace skd::platform
