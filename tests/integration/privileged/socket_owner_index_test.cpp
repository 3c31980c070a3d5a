// The owner index against this machine's real /proc: many processes holding
// many descriptors, and a socket that no process holds. Readings stay within
// their budget (a whole pass over the processes may take several), the sockets
// of this process are named every time, and once a pass has ended the socket
// no process holds costs no descriptor read at all.
#include "privileged/socket_owner_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "support/descriptor_load.h"
#include "support/loopback_sockets.h"

namespace skd::privileged {
namespace {

std::uint64_t inode_of(int fd) {
    struct stat st {};
    fstat(fd, &st);
    return static_cast<std::uint64_t>(st.st_ino);
}

TEST(SocketOwnerIndex, ASocketNoProcessHoldsStopsCostingReadsAfterOnePass) {
    test::DescriptorLoad load(40, 5000);
    test::Socket mine = test::bound_socket(SOCK_DGRAM, "127.0.0.1");
    test::UnheldSocket unheld_socket;
    const std::uint64_t unheld = unheld_socket.inode();
    ASSERT_NE(unheld, 0u);
    const std::uint64_t own = inode_of(mine.fd());
    const std::unordered_set<std::uint64_t> wanted = {own, unheld};
    const auto me = static_cast<std::uint32_t>(getpid());

    SocketOwnerIndex index("/proc", std::chrono::milliseconds(0));
    // A reading cut at its budget may not reach this process yet; once found,
    // its socket stays named.
    bool found = false;
    int readings = 0;
    for (; readings < 10000; ++readings) {
        const auto owners = index.owners(wanted, OwnerReading::kWholeTables);
        ASSERT_FALSE(owners.contains(unheld));
        ASSERT_TRUE(owners.contains(own) || !found) << "reading " << readings;
        found = owners.contains(own);
        if (found) {
            ASSERT_EQ(owners.at(own), me);
        }
        if (found && index.last_scanned() == 0) break;
    }
    EXPECT_LT(readings, 10000) << "the pass never ended";
    // And a new socket of this process is found again at the next reading.
    test::Socket later = test::bound_socket(SOCK_DGRAM, "127.0.0.1");
    auto more = wanted;
    more.insert(inode_of(later.fd()));
    EXPECT_EQ(index.owners(more, OwnerReading::kWholeTables).at(inode_of(later.fd())), me);
}

}  // namespace
}  // namespace skd::privileged
