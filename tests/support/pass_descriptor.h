#pragma once
// Hands a descriptor to the process at the other end of a Unix socket
// (SCM_RIGHTS), with one byte of data to carry it.
#include <sys/socket.h>

#include <cstring>

namespace skd::test {

inline bool send_descriptor(int over, int fd) {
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
    std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
    return sendmsg(over, &message, 0) == 1;
}

}  // namespace skd::test
