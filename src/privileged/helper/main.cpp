// skelvardune-helper: the one small program that holds the capture and
// process-table rights (file capabilities from the install step), so the
// program that loads GTK and WebKit holds none. The program starts it with a
// clean environment and its end of a socket pair on descriptor 3; it answers
// what needs those rights and nothing else, and ends with that socket.
#include <signal.h>
#include <sys/socket.h>

#include "privileged/helper/serve.h"
#include "privileged/protocol.h"

namespace {

bool is_our_channel(int fd) {
    int domain = 0, type = 0;
    socklen_t length = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX) return false;
    length = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_SEQPACKET;
}

}  // namespace

int main() {
    if (!is_our_channel(skd::helper::kChannelFd)) return 2;
    // A peer that went away shows as a failed send, never as a signal.
    signal(SIGPIPE, SIG_IGN);
    return skd::helper::serve(skd::helper::kChannelFd);
}
