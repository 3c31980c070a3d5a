#include "privileged/socket_owner_index.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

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

}  // namespace
}  // namespace skd::privileged
