#include "privileged/socket_owner_index.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace skd::privileged {
namespace {

namespace fs = std::filesystem;

// A /proc of symbolic links: <root>/<pid>/fd/<n> -> socket:[inode].
struct FakeProc : testing::Test {
    fs::path root = fs::temp_directory_path() / ("skd_owner_index_" + std::to_string(getpid()));
    int next_fd = 3;

    void SetUp() override { fs::remove_all(root); }
    void TearDown() override { fs::remove_all(root); }
    void hold(std::uint32_t pid, std::uint64_t inode) {
        fs::create_directories(root / std::to_string(pid) / "fd");
        fs::create_symlink("socket:[" + std::to_string(inode) + "]",
                           root / std::to_string(pid) / "fd" / std::to_string(next_fd++));
    }
    void end(std::uint32_t pid) { fs::remove_all(root / std::to_string(pid)); }
    // The process's stat line: its parent and its start time (field 22).
    void started(std::uint32_t pid, std::uint32_t parent, std::uint64_t start) {
        fs::create_directories(root / std::to_string(pid));
        std::string line =
            std::to_string(pid) + " (p " + std::to_string(pid) + ") S " + std::to_string(parent);
        for (int field = 5; field <= 21; ++field) line += " 0";
        std::ofstream(root / std::to_string(pid) / "stat") << line << " " << start << " 0 0\n";
    }
    void drop(std::uint32_t pid, int fd) {
        fs::remove(root / std::to_string(pid) / "fd" / std::to_string(fd));
    }
    SocketOwnerIndex index() { return SocketOwnerIndex(root.string(), std::chrono::milliseconds(0)); }
};

TEST_F(FakeProc, KnownSocketsAreAnsweredWithoutReadingDescriptors) {
    hold(100, 5001);
    hold(200, 5002);
    auto owners = index();
    EXPECT_EQ(owners.owners({5001, 5002}, OwnerReading::kWholeTables),
              (SocketOwners{{5001, 100}, {5002, 200}}));
    EXPECT_GT(owners.last_scanned(), 0u);
    EXPECT_EQ(owners.owners({5001, 5002}, OwnerReading::kWholeTables),
              (SocketOwners{{5001, 100}, {5002, 200}}));
    EXPECT_EQ(owners.last_scanned(), 0u);
    EXPECT_EQ(owners.owners({5002}, OwnerReading::kFewSockets), (SocketOwners{{5002, 200}}));
    EXPECT_EQ(owners.last_scanned(), 0u);
}

// A new socket that two processes hold is named after the first one looked at:
// the processes holding known sockets first (where sockets were found last
// first), then the others newest first.
TEST_F(FakeProc, NewSocketsAreSoughtInTheHoldersFirstThenTheNewest) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> holders;  // each holds a known socket
        std::uint32_t owner;
    };
    const Case cases[] = {{"no holders", {}, 3000},
                          {"a holder", {1000}, 1000},
                          {"two holders: found in 2000, then in 1000", {1000, 2000}, 1000}};
    for (const auto& c : cases) {
        fs::remove_all(root);
        for (std::uint32_t pid : {1000u, 2000u, 3000u}) hold(pid, 7001);
        std::unordered_set<std::uint64_t> known;
        for (std::uint32_t pid : c.holders) {
            hold(pid, 8000 + pid);
            known.insert(8000 + pid);
        }
        auto owners = index();
        owners.owners(known, OwnerReading::kWholeTables);
        known.insert(7001);
        EXPECT_EQ(owners.owners(known, OwnerReading::kWholeTables).at(7001), c.owner) << c.what;
    }
}

TEST_F(FakeProc, ASocketNoProcessHoldsIsNotSoughtAgain) {
    for (std::uint32_t pid = 100; pid < 110; ++pid) hold(pid, 9000 + pid);
    std::unordered_set<std::uint64_t> wanted;
    for (std::uint32_t pid = 100; pid < 110; ++pid) wanted.insert(9000 + pid);
    wanted.insert(4242);  // held by no process
    auto owners = index();
    EXPECT_EQ(owners.owners(wanted, OwnerReading::kWholeTables).size(), 10u);
    EXPECT_FALSE(owners.owners(wanted, OwnerReading::kWholeTables).contains(4242));
    EXPECT_EQ(owners.last_scanned(), 0u) << "a whole pass found no holder: not sought again";
    // Once it has left the tables and comes back (a new socket with that inode), it is sought again.
    wanted.erase(4242);
    owners.owners(wanted, OwnerReading::kWholeTables);
    hold(105, 4242);
    wanted.insert(4242);
    EXPECT_EQ(owners.owners(wanted, OwnerReading::kWholeTables).at(4242), 105u);
}

TEST_F(FakeProc, AClosedSocketIsForgottenAndItsPortReusedByAnotherProcessIsFound) {
    hold(100, 6001);
    auto owners = index();
    EXPECT_EQ(owners.owners({6001}, OwnerReading::kFewSockets), (SocketOwners{{6001, 100}}));
    end(100);
    hold(200, 6002);  // the port's new socket
    EXPECT_EQ(owners.owners({6002}, OwnerReading::kFewSockets), (SocketOwners{{6002, 200}}));
    EXPECT_EQ(owners.owners({6002}, OwnerReading::kWholeTables), (SocketOwners{{6002, 200}}));
    EXPECT_EQ(owners.owners({6001}, OwnerReading::kFewSockets), SocketOwners{})
        << "forgotten by the whole reading";
}

// A remembered owner is confirmed before it is used: the same process (start
// time), still holding the socket under the descriptor it was found under. Else
// the socket is sought again like a new one.
TEST_F(FakeProc, ARememberedOwnerIsConfirmedBeforeItIsUsed) {
    struct Case {
        const char* what;
        void (*change)(FakeProc&);
        std::optional<std::uint32_t> owner;
        bool reads;  // descriptors read to answer
    };
    const Case cases[] = {
        {"still holds it", [](FakeProc&) {}, 100, false},
        {"ended, another holds it",
         [](FakeProc& f) {
             f.end(100);
             f.hold(200, 6001);
         },
         200, true},
        {"closed it, passed to another",
         [](FakeProc& f) {
             f.drop(100, 3);
             f.hold(200, 6001);
         },
         200, true},
        {"moved it to another descriptor",
         [](FakeProc& f) {
             f.drop(100, 3);
             f.hold(100, 6001);
         },
         100, true},
        {"PID reused by a process without it",
         [](FakeProc& f) {
             f.end(100);
             f.started(100, 1, 900);
             f.hold(100, 7777);
         },
         std::nullopt, true},
    };
    for (const auto& c : cases) {
        fs::remove_all(root);
        next_fd = 3;
        started(100, 1, 500);
        hold(100, 6001);
        started(200, 1, 600);
        hold(200, 5000);
        auto owners = index();
        ASSERT_EQ(owners.owners({6001, 5000}, OwnerReading::kWholeTables).at(6001), 100u) << c.what;
        c.change(*this);
        const auto found = owners.owners({6001, 5000}, OwnerReading::kWholeTables);
        EXPECT_EQ(found.contains(6001) ? std::optional(found.at(6001)) : std::nullopt, c.owner) << c.what;
        EXPECT_EQ(owners.last_scanned() > 0, c.reads) << c.what;
    }
}

// Of the processes holding one socket, the one that has held it longest (the
// oldest by start time) is named, so a child started with the socket inherited
// cannot stand in for the program that opened it; once that program has ended,
// the child is named.
TEST_F(FakeProc, TheHolderThatHeldASocketLongestIsNamed) {
    struct Case {
        const char* what;
        std::uint32_t parent_of_child;  // the child's parent in its stat line
        bool parent_ends;
        std::uint32_t owner;
    };
    const Case cases[] = {
        {"child found first, its parent named", 1000, false, 1000},
        {"the parent has ended: the child", 1000, true, 2000},
        {"an unrelated older holder not looked at: the child", 1, false, 2000},
    };
    for (const auto& c : cases) {
        fs::remove_all(root);
        started(1000, 1, 100);
        hold(1000, 7001);
        started(2000, c.parent_of_child, 200);  // newest: read first
        hold(2000, 7001);
        if (c.parent_ends) end(1000);
        auto owners = index();
        EXPECT_EQ(owners.owners({7001}, OwnerReading::kWholeTables).at(7001), c.owner) << c.what;
    }
}

TEST_F(FakeProc, ASocketNoPassFoundIsSoughtAgainAfterAPause) {
    hold(100, 9100);
    auto owners = index();
    EXPECT_FALSE(owners.owners({9100, 4242}, OwnerReading::kWholeTables).contains(4242));
    hold(300, 4242);  // taken out of flight by a process
    EXPECT_FALSE(owners.owners({9100, 4242}, OwnerReading::kWholeTables).contains(4242)) << "not yet";
    std::this_thread::sleep_for(kUnownedRetry);  // the pause itself is what is tested
    EXPECT_EQ(owners.owners({9100, 4242}, OwnerReading::kWholeTables).at(4242), 300u);
}

// Told by change (the helper's readings): owners found, changed and lost are
// answered once each, a lost one as PID 0.
TEST_F(FakeProc, TableChangesAnswerFoundChangedAndLostOwners) {
    hold(100, 6001);
    hold(100, 6002);
    auto owners = index();
    const std::uint64_t opened[] = {6001, 6002};
    EXPECT_EQ(owners.table_changes(opened, {}), (SocketOwners{{6001, 100}, {6002, 100}}));
    EXPECT_EQ(owners.table_changes({}, {}), SocketOwners{});
    drop(100, 3);  // 6001 passed to 200
    hold(200, 6001);
    drop(100, 4);  // 6002 in flight
    EXPECT_EQ(owners.table_changes({}, {}), (SocketOwners{{6001, 200}, {6002, 0}}));
    EXPECT_EQ(owners.table_changes({}, {}), SocketOwners{});
}

}  // namespace
}  // namespace skd::privileged
