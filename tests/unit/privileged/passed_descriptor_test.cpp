// A descriptor passed along a message on a real socket pair: one is taken,
// none or several give none, and the several are closed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "privileged/protocol.h"

namespace skd::helper {
namespace {

// SOCK_SEQPACKET keeps message boundaries, so one receive takes one whole message together with
// its descriptors. The destructor closes both ends, so each test case starts with an empty queue.
struct Pair {
    int ends[2] = {-1, -1};
    Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0); }
    ~Pair() {
        close(ends[0]);
        close(ends[1]);
    }
};

// Sends `message` with every descriptor of `fds` in one SCM_RIGHTS.
void send_with(int fd, const std::vector<std::uint8_t>& message, const std::vector<int>& fds) {
    iovec part{const_cast<std::uint8_t*>(message.data()), message.size()};
    // CMSG_SPACE counts the header and the trailing padding, while cmsg_len below leaves that
    // padding out. With three descriptors on 64-bit Linux the buffer has 32 bytes and cmsg_len is
    // 28.
    std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control.data();
    header.msg_controllen = control.size();
    cmsghdr* rights = CMSG_FIRSTHDR(&header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(rights), fds.data(), sizeof(int) * fds.size());
    ASSERT_EQ(sendmsg(fd, &header, 0), static_cast<ssize_t>(message.size()));
}

// F_GETFD fails on a number that is not open, so the sum counts the open descriptors below 1024.
// Comparing two counts shows a leak without knowing which descriptor was kept.
int open_descriptors() {
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) count += fcntl(fd, F_GETFD) >= 0;
    return count;
}

TEST(PassedDescriptor, OneComesOverCloseOnExecWithItsMessage) {
    Pair pair;
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const auto message = Writer(Message::kFrameRing).u64(42).data();
    ASSERT_TRUE(send_message_with_fd(pair.ends[1], message, pipe_ends[1]));
    int passed = -1;
    auto received = receive_message_with_fd(pair.ends[0], passed);
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, message);
    ASSERT_GE(passed, 0);
    EXPECT_NE(passed, pipe_ends[1]);
    // pipe sets no close-on-exec flag, and the flag belongs to the descriptor, so it must have
    // been set on the receiving side.
    EXPECT_EQ(fcntl(passed, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ASSERT_EQ(write(passed, "x", 1), 1);  // the same pipe
    char byte = 0;
    EXPECT_EQ(read(pipe_ends[0], &byte, 1), 1);
    for (int fd : {passed, pipe_ends[0], pipe_ends[1]}) close(fd);
}

TEST(PassedDescriptor, NoneOrSeveralGiveNoneAndTheSeveralAreClosed) {
    const auto message = Writer(Message::kFrameRing).u64(42).data();
    for (std::size_t count : {0u, 2u, 3u}) {
        Pair pair;
        std::vector<int> fds;
        for (std::size_t i = 0; i < count; ++i) fds.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
        const int before = open_descriptors();
        if (count == 0)
            ASSERT_TRUE(send_message(pair.ends[1], message));
        else
            send_with(pair.ends[1], message, fds);
        // The queued message holds its own references, so closing here does not affect what
        // arrives. With two sent, the count must drop by exactly two; a smaller drop means the
        // receiver kept some.
        for (int fd : fds) close(fd);
        // Starts at a value other than -1, so the check below shows that the call itself wrote -1.
        int passed = 7;
        auto received = receive_message_with_fd(pair.ends[0], passed);
        ASSERT_TRUE(received) << count;
        EXPECT_EQ(*received, message);
        EXPECT_EQ(passed, -1) << count;
        EXPECT_EQ(open_descriptors(), before - static_cast<int>(count)) << count << " passed, some kept open";
    }
}

}  // namespace
}  // namespace skd::helper
