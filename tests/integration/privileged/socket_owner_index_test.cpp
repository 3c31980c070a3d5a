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

// The inode of a UDP socket that lives only in a message sent over a local
// socket pair and never received: no process holds a descriptor for it.
std::uint64_t unheld_socket(int pair[2]) {
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    test::Socket udp = test::bound_socket(SOCK_DGRAM, "127.0.0.1");
    const std::uint64_t inode = inode_of(udp.fd());
    char byte = 'x';
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    const int fd = udp.fd();
    std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
    return sendmsg(pair[0], &message, 0) == 1 ? inode : 0;
}

TEST(SocketOwnerIndex, ASocketNoProcessHoldsStopsCostingReadsAfterOnePass) {
    test::DescriptorLoad load(40, 5000);
    test::Socket mine = test::bound_socket(SOCK_DGRAM, "127.0.0.1");
    int pair[2] = {-1, -1};
    const std::uint64_t unheld = unheld_socket(pair);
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
    close(pair[0]);
    close(pair[1]);
}

}  // namespace
}  // namespace skd::privileged
