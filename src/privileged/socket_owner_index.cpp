#include "privileged/socket_owner_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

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
// Generations of parents looked at for a socket found in a child.
constexpr int kParentDepth = 8;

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

// Processes by their descriptor count, in classes of like cost: an ordinary
// process holds tens to hundreds, a browser or server thousands, a few hold
// tens of thousands and cost a reading's whole budget.
int cost_class(std::size_t descriptors) {
    if (descriptors <= 1024) return 0;
    return descriptors <= 8192 ? 1 : 2;
}

// Sockets up to this many are confirmed at every reading; of more (tens of
// thousands, a link read each), as many as a share of the budget allows, so
// each is confirmed every few readings.
constexpr std::size_t kConfirmEveryTime = 4096;
constexpr int kConfirmShare = 4;  // a quarter of the reading's budget
// How long a process's descriptor count stands for it in the order of passes.
constexpr std::chrono::seconds kCostRecount{5};

// The fd folders of the processes a reading confirms sockets in, opened once each.
class FdFolders {
public:
    explicit FdFolders(int proc_dir) : m_proc_dir(proc_dir) {}
    ~FdFolders() {
        for (const auto& [pid, fd] : m_open)
            if (fd >= 0) close(fd);
    }
    FdFolders(const FdFolders&) = delete;
    FdFolders& operator=(const FdFolders&) = delete;

    int of(std::uint32_t pid) {
        auto [it, added] = m_open.try_emplace(pid, -1);
        if (added) {
            const std::string path = std::to_string(pid) + "/fd";
            it->second = openat(m_proc_dir, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        return it->second;
    }

private:
    int m_proc_dir;
    std::unordered_map<std::uint32_t, int> m_open;
};

}  // namespace

// What one reading knows beyond the index: the open /proc, its deadline, and the
// processes it has looked at.
struct SocketOwnerIndex::Reading {
    int proc_dir = -1;
    Clock::time_point began = Clock::now();
    Clock::time_point deadline{};
    std::unordered_map<std::uint32_t, procfs::ProcessStart> starts;  // PIDs whose stat was read
    std::unordered_set<std::uint32_t> read;                          // processes whose descriptors were read
    std::vector<std::uint32_t> finders;                              // where sockets were found

    // A process that has ended reads as started at 0 with no parent; its
    // descriptors cannot be read either.
    const procfs::ProcessStart& start_of(std::uint32_t pid) {
        auto [it, added] = starts.try_emplace(pid);
        if (added) it->second = procfs::read_process_start(proc_dir, pid).value_or(procfs::ProcessStart{});
        return it->second;
    }
    bool over() const { return Clock::now() >= deadline; }
};

void SocketOwnerIndex::restart() {
    SocketOwnerIndex fresh(m_proc_root, m_full_search_gap);
    fresh.m_budgets = m_budgets;
    // The tables told by change stay, with the owners answered; those not found
    // again are answered as unknown.
    fresh.m_reported = std::move(m_reported);
    fresh.m_table = std::move(m_table);
    *this = std::move(fresh);
}

void SocketOwnerIndex::forget_beyond_table() {
    std::erase_if(m_owner, [&](const auto& entry) { return !m_table.contains(entry.first); });
    std::erase_if(m_unowned, [&](std::uint64_t inode) { return !m_table.contains(inode); });
    std::erase_if(m_sought, [&](const auto& entry) { return !m_table.contains(entry.first); });
}

void SocketOwnerIndex::retry_unowned() {
    if (m_unowned.empty() || Clock::now() < m_unowned_retry) return;
    m_unowned.clear();
}

template <typename Inodes>
void SocketOwnerIndex::confirm(Reading& reading, const Inodes& inodes) {
    // Every holder still runs as the same process (one stat read a process)...
    std::unordered_map<std::uint32_t, bool> same;
    std::vector<std::uint64_t> gone;
    for (std::uint64_t inode : inodes) {
        auto owner = m_owner.find(inode);
        if (owner == m_owner.end()) continue;
        const Holder& holder = owner->second;
        auto [it, added] = same.try_emplace(holder.pid);
        if (added) it->second = reading.start_of(holder.pid).start == holder.start;
        if (!it->second) gone.push_back(inode);
    }
    for (std::uint64_t inode : gone) m_owner.erase(inode);
    // ...and still holds the socket: one link read each. A few sockets are read
    // every time; of many, those read longest ago first, for a share of the budget.
    FdFolders folders(reading.proc_dir);
    const auto still_held = [&](std::uint64_t inode) {
        auto owner = m_owner.find(inode);
        if (owner == m_owner.end()) return;
        const int fd_dir = folders.of(owner->second.pid);
        if (fd_dir < 0 || !procfs::holds_socket(fd_dir, owner->second.fd, inode)) m_owner.erase(owner);
    };
    if (inodes.size() <= kConfirmEveryTime) {
        for (std::uint64_t inode : inodes) still_held(inode);
        return;
    }
    if (m_confirm_order.size() > 2 * m_owner.size() + kConfirmEveryTime) {
        m_confirm_order.clear();
        for (const auto& [inode, holder] : m_owner) m_confirm_order.push_back(inode);
        m_confirm_next = 0;
    }
    const auto slice_end = reading.began + (reading.deadline - reading.began) / kConfirmShare;
    for (std::size_t read = 0; read < m_confirm_order.size(); ++read) {
        if (read % 64 == 0 && Clock::now() >= slice_end) break;
        if (m_confirm_next >= m_confirm_order.size()) m_confirm_next = 0;
        const std::uint64_t inode = m_confirm_order[m_confirm_next++];
        if (inodes.contains(inode)) still_held(inode);
    }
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

SocketOwnerIndex::Scanned SocketOwnerIndex::scan(Reading& reading, std::uint32_t pid,
                                                 std::unordered_set<std::uint64_t>& missing, int from,
                                                 bool ancestor) {
    ++m_last_scanned;
    reading.read.insert(pid);
    const std::uint64_t start = reading.start_of(pid).start;
    Scanned done;
    done.resume_at = procfs::read_sockets_of(
        reading.proc_dir, pid, from, [&] { return reading.over(); },
        [&](std::uint64_t inode, int fd) {
            if (missing.erase(inode) != 0) {
                m_owner.insert_or_assign(inode, Holder{pid, start, fd});
                m_confirm_order.push_back(inode);
                m_sought.erase(inode);
                done.found = true;
                return;
            }
            // The holder that has held it longest is named: an older process holding a
            // known socket takes it from its younger holder (often its own child). Start
            // times count clock ticks, so a child may share its parent's: an ancestor
            // holding it has held it at least as long.
            auto owner = m_owner.find(inode);
            if (owner != m_owner.end() && owner->second.pid != pid && start != 0 &&
                (start < owner->second.start || (ancestor && start == owner->second.start))) {
                owner->second = Holder{pid, start, fd};
                done.claimed = true;
            }
        });
    if (!done.found) return done;
    reading.finders.push_back(pid);
    std::erase(m_recent, pid);
    m_recent.insert(m_recent.begin(), pid);
    if (m_recent.size() > kRecentFinders) m_recent.pop_back();
    return done;
}

void SocketOwnerIndex::look_at_parents(Reading& reading) {
    std::unordered_set<std::uint64_t> none;
    for (std::uint32_t pid : reading.finders) {
        // An inherited socket is held by the parent too, which has held it longer.
        std::uint32_t parent = reading.start_of(pid).parent;
        for (int depth = 0; depth < kParentDepth && parent > 1 && !reading.over(); ++depth) {
            if (!reading.read.contains(parent) && !scan(reading, parent, none, 0, true).claimed) break;
            parent = reading.start_of(parent).parent;
        }
    }
}

void SocketOwnerIndex::search_holders(Reading& reading, std::unordered_set<std::uint64_t>& missing,
                                      Clock::time_point deadline) {
    // The processes where new sockets were found last come first (a resolver
    // opens one socket after another), then the other holders newest first.
    std::unordered_set<std::uint32_t> seen(m_recent.begin(), m_recent.end());
    std::vector<std::uint32_t> others;
    for (const auto& [inode, holder] : m_owner)
        if (seen.insert(holder.pid).second) others.push_back(holder.pid);
    sort_newest_first(others, last_pid(m_proc_root));
    std::vector<std::uint32_t> holders = m_recent;
    holders.insert(holders.end(), others.begin(), others.end());
    const auto whole_deadline = reading.deadline;
    reading.deadline = deadline;
    for (std::uint32_t pid : holders) {
        if (missing.empty() || reading.over()) break;
        scan(reading, pid, missing);
    }
    reading.deadline = whole_deadline;
}

int SocketOwnerIndex::cost_of(int proc_dir, std::uint32_t pid) {
    // Counted again only now and then: a pass starts often when sockets come and
    // go, and the count of every process would cost each one.
    const auto now = Clock::now();
    auto [it, added] = m_cost.try_emplace(pid);
    if (added || now - it->second.second >= kCostRecount)
        it->second = {cost_class(procfs::descriptor_count(proc_dir, pid)), now};
    return it->second.first;
}

void SocketOwnerIndex::order_for_pass(int proc_dir, std::vector<std::uint32_t>& pids) {
    if (m_cost.size() > 4 * pids.size() + 1024) m_cost.clear();  // processes long gone
    std::ranges::stable_sort(pids, std::less<>(), [&](std::uint32_t pid) { return cost_of(proc_dir, pid); });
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
    auto started = newcomers(proc, nullptr);
    order_for_pass(dirfd(proc), started);
    // Light newcomers next; those with many descriptors wait for the end of the pass.
    auto heavy =
        std::ranges::find_if(started, [&](std::uint32_t pid) { return cost_of(dirfd(proc), pid) > 0; });
    m_pass.insert(m_pass.end(), heavy, started.end());
    m_pass.insert(m_pass.begin() + static_cast<std::ptrdiff_t>(m_pass_next), started.begin(), heavy);
}

void SocketOwnerIndex::search(Reading& reading, DIR* proc, std::unordered_set<std::uint64_t>& missing) {
    const auto start = Clock::now();
    const auto budget = reading.deadline - reading.began;
    // The holders get half the budget, so that the pass below always goes on
    // and in time tells which sockets no process holds.
    search_holders(reading, missing, reading.began + budget / 2);
    if (missing.empty() || start - m_last_full_search < m_full_search_gap) return look_at_parents(reading);
    m_last_full_search = start;
    if (!m_pass_running) {
        std::vector<std::uint32_t> others;
        m_pass = newcomers(proc, &others);
        m_pass.insert(m_pass.end(), others.begin(), others.end());
        order_for_pass(reading.proc_dir, m_pass);
        m_pass_next = 0;
        m_pass_resume = {0, 0};
        m_pass_running = true;
        m_pass_began = start;
        ++m_pass_number;
    } else {
        take_new_processes(proc);
    }
    // At least one process (or part of one) a reading, however slow the holders were.
    do {
        if (m_pass_next >= m_pass.size()) break;
        const std::uint32_t pid = m_pass[m_pass_next];
        const int from = m_pass_resume.first == pid ? m_pass_resume.second : 0;
        const Scanned done = scan(reading, pid, missing, from);
        if (done.resume_at) {
            m_pass_resume = {pid, *done.resume_at};
            break;
        }
        ++m_pass_next;
    } while (!missing.empty() && !reading.over());
    look_at_parents(reading);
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
        const auto now = Clock::now();
        m_unowned_retry = now + std::max<Clock::duration>(kUnownedRetry, now - m_pass_began);
    }
}

SocketOwners SocketOwnerIndex::owners_of(const std::unordered_set<std::uint64_t>& wanted) const {
    SocketOwners found;
    found.reserve(wanted.size());
    for (std::uint64_t inode : wanted)
        if (auto owner = m_owner.find(inode); owner != m_owner.end()) found.emplace(inode, owner->second.pid);
    return found;
}

SocketOwners SocketOwnerIndex::owners(const std::unordered_set<std::uint64_t>& wanted, OwnerReading kind) {
    m_last_scanned = 0;
    if (kind == OwnerReading::kWholeTables)
        forget_closed(wanted);
    else if (m_owner.size() + m_unowned.size() + m_sought.size() > kMostRemembered)
        restart();
    retry_unowned();
    Reading reading;
    reading.deadline = reading.began + (kind == OwnerReading::kWholeTables ? m_budgets.whole : m_budgets.few);
    std::unique_ptr<DIR, CloseDir> proc(opendir(m_proc_root.c_str()));
    if (!proc) return {};
    reading.proc_dir = dirfd(proc.get());
    confirm(reading, wanted);
    auto missing = to_search(wanted);
    if (!missing.empty()) search(reading, proc.get(), missing);
    return owners_of(wanted);
}

SocketOwners SocketOwnerIndex::table_changes(std::span<const std::uint64_t> opened,
                                             std::span<const std::uint64_t> closed) {
    m_last_scanned = 0;
    for (std::uint64_t inode : closed) {
        m_table.erase(inode);
        m_reported.erase(inode);
        m_owner.erase(inode);
        m_unowned.erase(inode);
        m_sought.erase(inode);
    }
    for (std::uint64_t inode : opened)
        if (inode != 0) m_table.insert(inode);
    // Readings of a few add sockets that the tables may never hold; they go once
    // they outnumber the tables' own (a walk of every entry, so not every time).
    constexpr std::size_t kBeyondTableSlack = 4096;
    if (m_owner.size() + m_unowned.size() + m_sought.size() > 2 * m_table.size() + kBeyondTableSlack)
        forget_beyond_table();
    retry_unowned();
    Reading reading;
    reading.deadline = reading.began + m_budgets.whole;
    {
        std::unique_ptr<DIR, CloseDir> proc(opendir(m_proc_root.c_str()));
        if (proc) {
            reading.proc_dir = dirfd(proc.get());
            confirm(reading, m_table);
            if (auto missing = to_search(m_table); !missing.empty()) search(reading, proc.get(), missing);
        }
    }
    // Owners found, changed or lost since they were last answered; a lost one as PID 0.
    SocketOwners changed;
    for (std::uint64_t inode : m_table) {
        auto owner = m_owner.find(inode);
        auto reported = m_reported.find(inode);
        if (owner != m_owner.end()) {
            if (reported != m_reported.end() && reported->second == owner->second.pid) continue;
            changed.insert_or_assign(inode, owner->second.pid);
            m_reported.insert_or_assign(inode, owner->second.pid);
        } else if (reported != m_reported.end()) {
            changed.insert_or_assign(inode, 0u);
            m_reported.erase(reported);
        }
    }
    return changed;
}

}  // namespace skd::privileged
