#pragma once
// The capture helper's waits: the program's socket and the captures' descriptors
// in one epoll set. A poll over all of them would look at each one on every
// wake-up; epoll hands back only those that are ready, and a descriptor can be
// left out for a while without leaving the set.
#include <sys/epoll.h>

#include <cstdint>

namespace skd::helper {

class WaitSet {
public:
    WaitSet();
    ~WaitSet();
    WaitSet(const WaitSet&) = delete;
    WaitSet& operator=(const WaitSet&) = delete;

    bool ok() const { return m_fd >= 0; }
    // `tag` comes back in the events of `fd`; false when the set refused it.
    bool add(int fd, std::uint32_t tag);
    void remove(int fd);
    // Whether a wait may end for `fd` having data; errors and hang-ups end it either way.
    bool watch(int fd, std::uint32_t tag, bool data);

    // The tags of the descriptors that are ready, as bits (1 << tag); 0 after
    // `timeout_ms` (-1: none) or a signal; -1 when the wait failed.
    int wait(int timeout_ms);

private:
    int m_fd = -1;
};

}  // namespace skd::helper
