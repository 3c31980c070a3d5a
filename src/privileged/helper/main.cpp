// skelvardune-helper: the one small program that holds the capture and
// process-table rights (file capabilities from the install step), so the
// program that loads GTK and WebKit holds none. The program starts it with a
// clean environment and its end of a socket pair on descriptor 3; it answers
// what needs those rights and nothing else, and ends with that socket.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "privileged/helper/membership.h"
#include "privileged/helper/serve.h"
#include "privileged/protocol.h"

namespace {

constexpr int kRefused = 3;

bool is_our_channel(int fd) {
    int domain = 0, type = 0;
    socklen_t length = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX) return false;
    length = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_SEQPACKET;
}

// Anyone in the capture group may start the helper, with what they like around
// it. The environment goes (libdbus, which libpcap loads, would follow
// DBUS_*_BUS_ADDRESS, and other libraries read variables of their own); so does
// every descriptor past the channel. Closed standard descriptors are filled
// with /dev/null, so that nothing opened later lands on them.
void drop_inheritance() {
    clearenv();
    close_range(skd::helper::kChannelFd + 1, ~0U, 0);
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0) open("/dev/null", O_RDWR);
}

// Told before any request is read, and kept until the program's first request
// (or its close) has come, so that its send does not meet a closed socket.
int refuse(int fd) {
    skd::helper::send_message(fd, skd::helper::Writer(skd::helper::Message::kNotMember).data());
    skd::helper::receive_message(fd);
    return kRefused;
}

}  // namespace

int main() {
    if (!is_our_channel(skd::helper::kChannelFd)) return 2;
    drop_inheritance();
    // A peer that went away shows as a failed send, never as a signal.
    signal(SIGPIPE, SIG_IGN);
    if (!skd::helper::started_by_member()) return refuse(skd::helper::kChannelFd);
    return skd::helper::serve(skd::helper::kChannelFd);
}
