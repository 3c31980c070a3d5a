#pragma once
// The owners of sockets (inode -> PID), found in the processes' descriptor
// links under /proc and remembered between readings. One index serves each
// reader: the program when it reads the processes itself, the capture helper
// when it reads them for the program; both search alike.
//
// A remembered owner is confirmed before each use, cheaply: the process still
// runs, is the same process (its start time; PIDs are reused) and still holds
// the socket (one link read of the descriptor it was found under). Else the
// socket is searched for again, as a new one is. The link reads of tens of
// thousands of sockets would take most of a reading's budget: beyond a few
// thousand, those read longest ago are read, for a quarter of the budget.
//
// A search looks first in the processes that hold known sockets (those where new
// ones were found last first), then in the others: those with few descriptors
// before those with many, newest first among like ones (a new socket most likely
// belongs to a process that had sockets before, or to one just started, and a
// process with tens of thousands of descriptors costs as much as hundreds of
// ordinary ones). A search runs within a time budget, also inside one process's
// descriptors; cut, it goes on where it stopped at the next reading, and the
// sockets it did not reach stay without owner until then. A socket that a whole
// pass over every process did not find (in flight between processes, or held by
// one whose descriptors cannot be read) is sought again only after a pause.
//
// Of several processes holding one socket (a child that inherited it, a socket
// passed on), the one that has held it longest is named: the oldest by start
// time among the holders found. So a program that started a packaged helper with
// its socket inherited is named, not the helper. A holder's parent is looked at
// when a socket is found, since an inherited socket is held by the parent too.
#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace skd::privileged {

using SocketOwners = std::unordered_map<std::uint64_t, std::uint32_t>;  // socket inode -> PID

// What a reading asks for and how long it may search.
enum class OwnerReading {
    kWholeTables,  // every socket of the tables: what is not asked for has closed
    kFewSockets,   // a few sockets (the DNS owner look-up): others stay as they are
};

// Budgets of the descriptor search of one reading. A whole reading is made once a
// list cycle (about two seconds); a few sockets are asked for as DNS queries come.
inline constexpr std::chrono::milliseconds kWholeReadingBudget{250};
inline constexpr std::chrono::milliseconds kFewSocketsBudget{50};
// The search beyond the processes that hold known sockets starts at most this often.
inline constexpr std::chrono::milliseconds kFullSearchGap{15};
// Sockets a whole pass found no holder for are sought again after this pause (or
// after as long as that pass took, when longer): a socket in flight between
// processes is taken by one soon after.
inline constexpr std::chrono::milliseconds kUnownedRetry{1500};

// How long a reading of each kind may search.
struct OwnerSearchBudgets {
    std::chrono::milliseconds whole = kWholeReadingBudget;
    std::chrono::milliseconds few = kFewSocketsBudget;
};

class SocketOwnerIndex {
public:
    explicit SocketOwnerIndex(std::string proc_root = "/proc",
                              std::chrono::milliseconds full_search_gap = kFullSearchGap)
        : m_proc_root(std::move(proc_root)), m_full_search_gap(full_search_gap) {}

    // The owners of the sockets of `wanted` that are known or found now.
    SocketOwners owners(const std::unordered_set<std::uint64_t>& wanted, OwnerReading kind);

    // A whole reading told by change, for a reader that keeps what it was told
    // (the program asking its capture helper): the sockets of the tables opened
    // and closed since the last such reading. Searches like a whole reading and
    // returns only what the reader has not had: the owners of the tables' sockets
    // found (or found earlier by a reading of a few) since the last answer.
    SocketOwners table_changes(std::span<const std::uint64_t> opened, std::span<const std::uint64_t> closed);
    // The sockets of the tables told by change.
    std::size_t table_size() const { return m_table.size(); }

    // How many processes' descriptors the last reading read (for benchmarks).
    std::size_t last_scanned() const { return m_last_scanned; }

    // From the next reading on (a test cuts a search short with a budget of nothing).
    void set_budgets(OwnerSearchBudgets budgets) { m_budgets = budgets; }

private:
    using Clock = std::chrono::steady_clock;
    struct Reading;

    // Where a socket's owner was found: enough to confirm it cheaply later.
    struct Holder {
        std::uint32_t pid = 0;
        std::uint64_t start = 0;  // clock ticks after boot; 0 where /proc does not tell
        int fd = -1;
    };
    // What one read of a process's descriptors did.
    struct Scanned {
        bool found = false;            // sockets sought were found there
        bool claimed = false;          // it held known sockets longer than their holders
        std::optional<int> resume_at;  // cut at the budget: the descriptor to go on from
    };

    // Forgets everything found; keeps the settings.
    void restart();
    void forget_closed(const std::unordered_set<std::uint64_t>& wanted);
    // Forgets what readings of a few left of sockets outside the tables told by change.
    void forget_beyond_table();
    // Puts the sockets no pass found a holder for back in the search once their pause is over.
    void retry_unowned();
    // Drops the remembered owners of `inodes` that no longer hold them (see kConfirmEveryTime).
    template <typename Inodes>
    void confirm(Reading& reading, const Inodes& inodes);
    // The sockets of `candidates` with neither an owner nor a pass that found none; each is sought from the
    // next pass on.
    template <typename Inodes>
    std::unordered_set<std::uint64_t> to_search(const Inodes& candidates);
    // Reads `pid`'s descriptors from `from` on; found sockets of `missing` move to the index.
    // `ancestor`: the process is a parent (or further) of holders.
    Scanned scan(Reading& reading, std::uint32_t pid, std::unordered_set<std::uint64_t>& missing,
                 int from = 0, bool ancestor = false);
    // The parents of the processes where sockets were found, while they hold them too.
    void look_at_parents(Reading& reading);
    void search(Reading& reading, DIR* proc, std::unordered_set<std::uint64_t>& missing);
    void search_holders(Reading& reading, std::unordered_set<std::uint64_t>& missing,
                        Clock::time_point deadline);
    // A whole pass's order: `pids` with few descriptors first, newest first among like ones.
    void order_for_pass(int proc_dir, std::vector<std::uint32_t>& pids);
    // A process's cost class by its descriptor count, counted every few seconds.
    int cost_of(int proc_dir, std::uint32_t pid);
    // The processes not in the last listing of /proc (started since), newest
    // first; with `others`, the rest too, newest first. Remembers this listing.
    std::vector<std::uint32_t> newcomers(DIR* proc, std::vector<std::uint32_t>* others);
    // Puts processes started since the last listing next in the pass under way: a
    // new socket most likely belongs to one of them (a resolver just started), and
    // a pass cut into many short readings would otherwise reach them only in its next round.
    void take_new_processes(DIR* proc);
    SocketOwners owners_of(const std::unordered_set<std::uint64_t>& wanted) const;

    std::string m_proc_root;
    std::chrono::milliseconds m_full_search_gap;
    OwnerSearchBudgets m_budgets;
    std::unordered_map<std::uint64_t, Holder> m_owner;
    std::vector<std::uint64_t> m_confirm_order;                   // owned sockets, in the order confirmed
    std::size_t m_confirm_next = 0;                               // the next of them to confirm
    std::unordered_set<std::uint64_t> m_unowned;                  // a whole pass did not find them
    Clock::time_point m_unowned_retry{};                          // when they are sought again
    std::unordered_map<std::uint64_t, std::uint64_t> m_sought;    // inode -> the pass it was first sought in
    std::unordered_set<std::uint64_t> m_table;                    // the tables' sockets told by change
    std::unordered_map<std::uint64_t, std::uint32_t> m_reported;  // of them, the owners last answered
    std::vector<std::uint32_t> m_recent;                // where sockets were found last, latest first
    std::vector<std::uint32_t> m_pass;                  // processes of the pass under way
    std::size_t m_pass_next = 0;                        // the next of them to read
    std::pair<std::uint32_t, int> m_pass_resume{0, 0};  // a process cut inside: PID, descriptor
    Clock::time_point m_pass_began{};
    std::unordered_map<std::uint32_t, std::pair<int, Clock::time_point>>
        m_cost;                                  // PID -> class, counted when
    std::unordered_set<std::uint32_t> m_listed;  // the processes of the last listing
    std::uint64_t m_pass_number = 0;             // passes started
    bool m_pass_running = false;
    Clock::time_point m_last_full_search{};
    std::size_t m_last_scanned = 0;
};

}  // namespace skd::privileged
