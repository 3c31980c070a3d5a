#pragma once
// What owner readings must stay bounded under: processes holding many
// descriptors (copies of one pipe end each, so the load costs the kernel little
// memory) while the object lives, and a socket that no process holds.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "loopback_sockets.h"
#include "pass_descriptor.h"

namespace skd::test {

class DescriptorLoad {
public:
    // `as_user`: the processes run as that user (another user's descriptors); 0: as this one.
    DescriptorLoad(int processes, int descriptors, uid_t as_user = 0) {
        for (int p = 0; p < processes; ++p) {
            int hold[2];
            if (pipe2(hold, O_CLOEXEC) != 0) return;
            pid_t pid = fork();
            if (pid == 0) {
                close(hold[1]);
                if (as_user != 0 && (setgid(as_user) != 0 || setuid(as_user) != 0)) _exit(1);
                for (int d = 0; d < descriptors; ++d)
                    if (dup(hold[0]) < 0) break;
                char byte;
                (void)!read(hold[0], &byte, 1);
                _exit(0);
            }
            close(hold[0]);
            m_children.emplace_back(pid, hold[1]);
        }
    }
    ~DescriptorLoad() {
        for (auto [pid, hold] : m_children) close(hold);
        for (auto [pid, hold] : m_children) waitpid(pid, nullptr, 0);
    }
    DescriptorLoad(const DescriptorLoad&) = delete;
    DescriptorLoad& operator=(const DescriptorLoad&) = delete;

private:
    std::vector<std::pair<pid_t, int>> m_children;
};

// A UDP socket that no process holds: sent over a local socket pair and closed
// here, it lives only in the message nobody receives.
class UnheldSocket {
public:
    UnheldSocket() {
        if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, m_pair) != 0) return;
        Socket udp = bound_socket(SOCK_DGRAM, "127.0.0.1");
        struct stat st {};
        if (fstat(udp.fd(), &st) != 0) return;
        if (send_descriptor(m_pair[0], udp.fd())) m_inode = static_cast<std::uint64_t>(st.st_ino);
    }
    ~UnheldSocket() {
        if (m_pair[0] >= 0) close(m_pair[0]);
        if (m_pair[1] >= 0) close(m_pair[1]);
    }
    UnheldSocket(const UnheldSocket&) = delete;
    UnheldSocket& operator=(const UnheldSocket&) = delete;

    // 0 when the socket could not be made.
    std::uint64_t inode() const { return m_inode; }

private:
    int m_pair[2] = {-1, -1};
    std::uint64_t m_inode = 0;
};

}  // namespace skd::test
