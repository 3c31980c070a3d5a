/*
 * Wraps one epoll set that watches descriptors for input and reports the ready ones as a bit mask
 * of the tags given to add() or watch().
 */
#include "privileged/helper/wait_set.h"

#include <unistd.h>

#include <cerrno>

namespace skd::helper {
namespace {

// More ready descriptors than this are not lost: the set is level-triggered, so a later wait()
// reports them.
constexpr int kMaxReady = 8;

}  // namespace

WaitSet::WaitSet() : m_fd(epoll_create1(EPOLL_CLOEXEC)) {}

WaitSet::~WaitSet() {
    if (m_fd >= 0) close(m_fd);
}

bool WaitSet::add(int fd, std::uint32_t tag) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = tag;
    return epoll_ctl(m_fd, EPOLL_CTL_ADD, fd, &event) == 0;
}

void WaitSet::remove(int fd) { epoll_ctl(m_fd, EPOLL_CTL_DEL, fd, nullptr); }

bool WaitSet::watch(int fd, std::uint32_t tag, bool data) {
    epoll_event event{};
    event.events = data ? std::uint32_t{EPOLLIN} : 0u;
    event.data.u32 = tag;
    return epoll_ctl(m_fd, EPOLL_CTL_MOD, fd, &event) == 0;
}

int WaitSet::wait(int timeout_ms) {
    epoll_event events[kMaxReady];
    const int ready = epoll_wait(m_fd, events, kMaxReady, timeout_ms);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    int tags = 0;
    // The mask is an int, so tags must stay below 31.
    for (int i = 0; i < ready; ++i) tags |= 1 << events[i].data.u32;
    return tags;
}

}  // namespace skd::helper
