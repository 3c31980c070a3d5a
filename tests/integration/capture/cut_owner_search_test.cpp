// A DNS entry whose port's owner search is cut at its budget, as on a busy
// machine with many descriptors: the real kernel table (filtered on the port)
// and the real search of /proc by an owner index whose budgets the test sets.
// A budget of nothing lets a reading read one process, the newest; children
// started after this process stand first in line, so a cut reading never
// reaches the test's own socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "analysis/process.h"
#include "capture/dns_owner_worker.h"
#include "platform/linux/sock_diag.h"
#include "privileged/socket_owner_index.h"
#include "support/loopback_sockets.h"

namespace skd {
namespace {

using std::chrono::milliseconds;

// Child processes that wait until the object ends; started before the test's
// socket, so they hold no copy of it.
class Newcomers {
public:
    explicit Newcomers(int count) {
        if (pipe2(m_hold, O_CLOEXEC) != 0) return;
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                close(m_hold[1]);
                char byte = 0;
                (void)!read(m_hold[0], &byte, 1);
                _exit(0);
            }
            if (pid > 0) m_pids.push_back(pid);
        }
    }
    ~Newcomers() {
        close(m_hold[0]);
        close(m_hold[1]);
        for (pid_t pid : m_pids) waitpid(pid, nullptr, 0);
    }
    Newcomers(const Newcomers&) = delete;
    Newcomers& operator=(const Newcomers&) = delete;
    std::size_t size() const { return m_pids.size(); }

private:
    int m_hold[2] = {-1, -1};
    std::vector<pid_t> m_pids;
};

// The owners of UDP ports from the kernel's rows of each port and an owner
// index searching with the budget of the reading's turn (the last for the rest).
struct BudgetedReadings {
    std::vector<milliseconds> budgets;
    privileged::SocketOwnerIndex index{"/proc", milliseconds(0)};
    int readings = 0;

    std::unordered_map<std::uint16_t, std::uint32_t> read(std::span<const std::uint16_t> ports) {
        const milliseconds budget = budgets[std::min<std::size_t>(readings++, budgets.size() - 1)];
        index.set_budgets({budget, budget});
        std::vector<std::pair<std::uint16_t, std::uint64_t>> sockets;
        std::unordered_set<std::uint64_t> inodes;
        for (std::uint16_t port : ports)
            for (auto family : {platform::AddressFamily::Inet, platform::AddressFamily::Inet6})
                for (const auto& row :
                     platform::sock_diag::dump(platform::sock_diag::Protocol::Udp, family, port)
                         .value_or(std::vector<platform::procfs::SocketEntry>{}))
                    if (row.inode != 0) {
                        sockets.emplace_back(port, row.inode);
                        inodes.insert(row.inode);
                    }
        const auto owners = index.owners(inodes, privileged::OwnerReading::kFewSockets);
        std::unordered_map<std::uint16_t, std::uint32_t> found;
        for (const auto& [port, inode] : sockets) {
            auto owner = owners.find(inode);
            found.insert_or_assign(port, owner == owners.end() ? 0u : owner->second);
        }
        return found;
    }

    ProcessSources sources() {
        auto reader = [this](std::span<const std::uint16_t> ports) { return read(ports); };
        return {reader, reader, [](std::uint32_t pid) { return process_info(pid); },
                [] { return MonoClock::now(); }};
    }
};

struct CutCase {
    const char* name;
    std::vector<milliseconds> budgets;
    bool named;  // whether the entry ends with its owner
};

class CutOwnerSearch : public testing::TestWithParam<CutCase> {};

TEST_P(CutOwnerSearch, AnEntryWaitsForOneMoreReadingAndIsNeverDropped) {
    const CutCase& c = GetParam();
    Newcomers newcomers(3);
    ASSERT_EQ(newcomers.size(), 3u);
    test::Socket socket = test::bound_socket(SOCK_DGRAM, "127.0.0.1");
    ASSERT_TRUE(socket);

    AppState state;
    BudgetedReadings readings{c.budgets};
    const ProcessSources sources = readings.sources();
    DnsOwnerWorker worker(state, sources);
    DnsEntry asked;
    asked.domain = "cut.skd.test";
    DnsEntry behind;
    behind.domain = "behind.skd.test";
    worker.post({socket.local_port(), std::nullopt, asked});
    worker.post({std::nullopt, PortOwner{"known", 7}, behind});

    // The first reading is cut before it reaches this process: the socket is
    // there, its owner not yet found, and nothing is logged.
    EXPECT_TRUE(worker.run_batch(OwnerLookUp::kPortByPort));
    EXPECT_TRUE(state.dns_log.copy().empty());
    EXPECT_FALSE(worker.idle());

    // One more reading, and both are logged in the order they came.
    EXPECT_TRUE(worker.run_batch(OwnerLookUp::kPortByPort));
    const auto log = state.dns_log.copy();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].domain, "cut.skd.test");
    EXPECT_EQ(log[0].pid, c.named ? static_cast<std::uint32_t>(getpid()) : 0u);
    EXPECT_EQ(log[1].domain, "behind.skd.test");
    EXPECT_EQ(log[1].pid, 7u);
    EXPECT_TRUE(worker.idle());
    EXPECT_FALSE(worker.run_batch(OwnerLookUp::kPortByPort));
    EXPECT_EQ(readings.readings, 2);
}

// A search that may finish is given ten seconds: a bound for a hung /proc, not a speed check.
INSTANTIATE_TEST_SUITE_P(
    Cases, CutOwnerSearch,
    testing::Values(CutCase{"FoundAtTheNextReading", {milliseconds(0), milliseconds(10000)}, true},
                    CutCase{"CutAgainThenLoggedWithoutOwner", {milliseconds(0)}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace skd
