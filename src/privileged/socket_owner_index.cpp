#include "privileged/socket_owner_index.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "privileged/proc_files.h"

namespace skd::privileged {
namespace {

// Beyond this many remembered sockets a reading of a few starts afresh, so that
// an index fed only by small readings (no whole reading prunes it) stays bounded.
constexpr std::size_t kMostRemembered = 1 << 20;
// Processes remembered for having had new sockets found in them.
constexpr std::size_t kRecentFinders = 16;

struct CloseDir {
    void operator()(DIR* dir) const { closedir(dir); }
};

// The PID handed out last, or nothing. PIDs grow until they wrap round to low
// numbers (often, where pid_max is 32768 and builds start processes by the
// thousand), so the newest process is the one with this PID, then downwards,
// then from the top down to just above it.
std::optional<std::uint32_t> last_pid(const std::string& proc_root) {
    int error = 0;
    auto text = procfs::read_whole_file((proc_root + "/sys/kernel/ns_last_pid").c_str(), error);
    if (!text) return std::nullopt;
    return static_cast<std::uint32_t>(std::strtoul(text->c_str(), nullptr, 10));
}

void sort_newest_first(std::vector<std::uint32_t>& pids, std::optional<std::uint32_t> last) {
    if (!last) {
        std::ranges::sort(pids, std::greater<>());
        return;
    }
    // Above any pid_max: a PID above the last one is older than every PID up to it.
    constexpr std::uint32_t kPidLimit = 1u << 22;
    std::ranges::sort(pids, std::less<>(),
                      [&](std::uint32_t pid) { return (*last + kPidLimit - pid) % kPidLimit; });
}

}  // namespace

void SocketOwnerIndex::restart() {
    SocketOwnerIndex fresh(m_proc_root, m_full_search_gap);
    fresh.m_budgets = m_budgets;
    // The tables told by change stay; their owners are searched for and answered again.
    fresh.m_unreported = m_table;
    fresh.m_table = std::move(m_table);
    *this = std::move(fresh);
}

void SocketOwnerIndex::forget_beyond_table() {
    std::erase_if(m_owner, [&](const auto& entry) { return !m_table.contains(entry.first); });
    std::erase_if(m_unowned, [&](std::uint64_t inode) { return !m_table.contains(inode); });
    std::erase_if(m_sought, [&](const auto& entry) { return !m_table.contains(entry.first); });
}

template <typename Inodes>
std::unordered_set<std::uint64_t> SocketOwnerIndex::to_search(const Inodes& candidates) {
    std::unordered_set<std::uint64_t> missing;
    for (std::uint64_t inode : candidates)
        if (inode != 0 && !m_owner.contains(inode) && !m_unowned.contains(inode)) {
            missing.insert(inode);
            // Sought from the next pass on: the one under way may have passed its process.
            m_sought.try_emplace(inode, m_pass_number + 1);
        }
    return missing;
}

void SocketOwnerIndex::forget_closed(const std::unordered_set<std::uint64_t>& wanted) {
    std::erase_if(m_owner, [&](const auto& entry) { return !wanted.contains(entry.first); });
    std::erase_if(m_unowned, [&](std::uint64_t inode) { return !wanted.contains(inode); });
    std::erase_if(m_sought, [&](const auto& entry) { return !wanted.contains(entry.first); });
}

void SocketOwnerIndex::scan(int proc_dir, std::uint32_t pid, std::unordered_set<std::uint64_t>& missing) {
    ++m_last_scanned;
    bool found = false;
    procfs::for_each_socket_of(proc_dir, pid, [&](std::uint64_t inode) {
        if (missing.erase(inode) == 0) return;
        m_owner.emplace(inode, pid);
        m_sought.erase(inode);
        found = true;
    });
    if (!found) return;
    std::erase(m_recent, pid);
    m_recent.insert(m_recent.begin(), pid);
    if (m_recent.size() > kRecentFinders) m_recent.pop_back();
}

void SocketOwnerIndex::search_holders(int proc_dir, std::unordered_set<std::uint64_t>& missing,
                                      Clock::time_point deadline) {
    // The processes where new sockets were found last come first (a resolver
    // opens one socket after another), then the other holders newest first.
    std::unordered_set<std::uint32_t> seen(m_recent.begin(), m_recent.end());
    std::vector<std::uint32_t> others;
    for (const auto& [inode, pid] : m_owner)
        if (seen.insert(pid).second) others.push_back(pid);
    sort_newest_first(others, last_pid(m_proc_root));
    std::vector<std::uint32_t> holders = m_recent;
    holders.insert(holders.end(), others.begin(), others.end());
    for (std::uint32_t pid : holders) {
        if (missing.empty() || Clock::now() >= deadline) return;
        scan(proc_dir, pid, missing);
    }
}

std::vector<std::uint32_t> SocketOwnerIndex::newcomers(DIR* proc, std::vector<std::uint32_t>* others) {
    std::vector<std::uint32_t> started;
    std::unordered_set<std::uint32_t> listed;
    for (std::uint32_t pid : procfs::list_pids(proc)) {
        listed.insert(pid);
        if (!m_listed.contains(pid))
            started.push_back(pid);
        else if (others)
            others->push_back(pid);
    }
    m_listed = std::move(listed);
    const auto last = last_pid(m_proc_root);
    sort_newest_first(started, last);
    if (others) sort_newest_first(*others, last);
    return started;
}

void SocketOwnerIndex::take_new_processes(DIR* proc) {
    const auto started = newcomers(proc, nullptr);
    m_pass.insert(m_pass.begin() + static_cast<std::ptrdiff_t>(m_pass_next), started.begin(), started.end());
}

void SocketOwnerIndex::search(std::unordered_set<std::uint64_t>& missing, Clock::duration budget) {
    std::unique_ptr<DIR, CloseDir> proc(opendir(m_proc_root.c_str()));
    if (!proc) return;
    const int proc_dir = dirfd(proc.get());
    const auto start = Clock::now();
    // The holders get half the budget, so that the pass below always goes on
    // and in time tells which sockets no process holds.
    search_holders(proc_dir, missing, start + budget / 2);
    const auto deadline = start + budget;
    if (missing.empty() || start - m_last_full_search < m_full_search_gap) return;
    m_last_full_search = start;
    if (!m_pass_running) {
        std::vector<std::uint32_t> others;
        m_pass = newcomers(proc.get(), &others);
        m_pass.insert(m_pass.end(), others.begin(), others.end());
        m_pass_next = 0;
        m_pass_running = true;
        ++m_pass_number;
    } else {
        take_new_processes(proc.get());
    }
    // At least one process a reading, however slow the holders were.
    do {
        if (m_pass_next < m_pass.size()) scan(proc_dir, m_pass[m_pass_next++], missing);
    } while (!missing.empty() && m_pass_next < m_pass.size() && Clock::now() < deadline);
    if (missing.empty()) {
        // Everything found: the next search starts again with the newest processes.
        m_pass_running = false;
    } else if (m_pass_next == m_pass.size()) {
        // A whole pass is over: what was sought since it began is held by no process it could read.
        m_pass_running = false;
        for (std::uint64_t inode : missing)
            if (auto sought = m_sought.find(inode);
                sought != m_sought.end() && sought->second <= m_pass_number) {
                m_unowned.insert(inode);
                m_sought.erase(sought);
            }
    }
}

SocketOwners SocketOwnerIndex::owners(const std::unordered_set<std::uint64_t>& wanted, OwnerReading kind) {
    m_last_scanned = 0;
    if (kind == OwnerReading::kWholeTables)
        forget_closed(wanted);
    else if (m_owner.size() + m_unowned.size() + m_sought.size() > kMostRemembered)
        restart();
    auto missing = to_search(wanted);
    if (!missing.empty())
        search(missing, kind == OwnerReading::kWholeTables ? m_budgets.whole : m_budgets.few);
    SocketOwners found;
    found.reserve(wanted.size());
    for (std::uint64_t inode : wanted)
        if (auto owner = m_owner.find(inode); owner != m_owner.end()) found.emplace(inode, owner->second);
    return found;
}

SocketOwners SocketOwnerIndex::table_changes(std::span<const std::uint64_t> opened,
                                             std::span<const std::uint64_t> closed) {
    m_last_scanned = 0;
    for (std::uint64_t inode : closed) {
        m_table.erase(inode);
        m_unreported.erase(inode);
        m_owner.erase(inode);
        m_unowned.erase(inode);
        m_sought.erase(inode);
    }
    for (std::uint64_t inode : opened)
        if (inode != 0 && m_table.insert(inode).second) m_unreported.insert(inode);
    // Readings of a few add sockets that the tables may never hold; they go once
    // they outnumber the tables' own (a walk of every entry, so not every time).
    constexpr std::size_t kBeyondTableSlack = 4096;
    if (m_owner.size() + m_unowned.size() + m_sought.size() > 2 * m_table.size() + kBeyondTableSlack)
        forget_beyond_table();
    if (auto missing = to_search(m_unreported); !missing.empty()) search(missing, m_budgets.whole);
    // Sockets that no process holds stay unreported, and cost a look-up each time.
    SocketOwners found;
    for (auto inode = m_unreported.begin(); inode != m_unreported.end();) {
        if (auto owner = m_owner.find(*inode); owner != m_owner.end()) {
            found.emplace(*inode, owner->second);
            inode = m_unreported.erase(inode);
        } else {
            ++inode;
        }
    }
    return found;
}

}  // namespace skd::privileged
