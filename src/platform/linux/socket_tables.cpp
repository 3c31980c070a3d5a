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

std::optional<std::vector<procfs::SocketEntry>> read_table_on_port(Table table, std::uint16_t port) {
    const TableSource& source = kSources[static_cast<std::size_t>(table)];
    if (auto rows = sock_diag::dump(source.protocol, source.family, port)) return rows;
    auto rows = read_proc_table(source);  // no filter there: the whole table, cut down
    if (rows) std::erase_if(*rows, [&](const procfs::SocketEntry& e) { return e.local_port != port; });
    return rows;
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

namespace {

// The rows of wanted ports (IPv4 rows first) and their owners, by the rule of a whole table read.
class PortRows {
public:
    void add(const std::vector<procfs::SocketEntry>& rows, const std::unordered_set<std::uint16_t>& ports) {
        for (const auto& e : rows)
            if (ports.contains(e.local_port)) {
                m_found.emplace_back(e.local_port, e.inode);
                if (e.inode != 0) m_inodes.insert(e.inode);
            }
    }
    std::unordered_map<std::uint16_t, std::uint32_t> owners() const {
        // Known sockets come from the index; only those opened since are searched for.
        const auto owners = m_inodes.empty()
                                ? privileged::SocketOwners{}
                                : sockets::owners_of(m_inodes, privileged::OwnerReading::kFewSockets);
        std::unordered_map<std::uint16_t, std::uint32_t> result;
        for (const auto& [port, inode] : m_found) {
            auto owner = owners.find(inode);
            result.insert_or_assign(port, inode == 0              ? 0u
                                          : owner == owners.end() ? kOwnerNotYetKnown
                                                                  : owner->second);
        }
        return result;
    }

private:
    std::vector<std::pair<std::uint16_t, std::uint64_t>> m_found;  // port, inode
    std::unordered_set<std::uint64_t> m_inodes;
};

constexpr sockets::Table kUdpTables[] = {sockets::Table::Udp4, sockets::Table::Udp6};

}  // namespace

std::unordered_map<std::uint16_t, std::uint32_t> udp_owners_of_ports(std::span<const std::uint16_t> ports) {
    const std::unordered_set<std::uint16_t> wanted(ports.begin(), ports.end());
    PortRows rows;
    for (auto table : kUdpTables)
        if (auto read = sockets::read_table(table)) rows.add(*read, wanted);
    return rows.owners();
}

std::unordered_map<std::uint16_t, std::uint32_t> udp_owners_of_few_ports(
    std::span<const std::uint16_t> ports) {
    const std::unordered_set<std::uint16_t> wanted(ports.begin(), ports.end());
    PortRows rows;
    for (std::uint16_t port : wanted)
        for (auto table : kUdpTables)
            if (auto read = sockets::read_table_on_port(table, port)) rows.add(*read, wanted);
    return rows.owners();
}

}  // namespace skd::platform
