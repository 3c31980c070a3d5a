#include "platform/linux/sock_diag.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace skd::platform::sock_diag {
namespace {

// Kernel states 1 (ESTABLISHED) to 12 (NEW_SYN_RECV): what /proc/net lists.
// Bit 13 (BOUND_INACTIVE, bound but neither listening nor connected) is left out:
// /proc/net does not show those sockets.
constexpr std::uint32_t kListedStates = 0x1FFE;

class NetlinkSocket {
public:
    NetlinkSocket() : m_fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~NetlinkSocket() {
        if (m_fd >= 0) close(m_fd);
    }
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// The request, with a filter that passes only sockets on one local port when
// `local_port` is given: the kernel then sends those rows alone.
bool send_request(int fd, Protocol protocol, AddressFamily family, std::optional<std::uint16_t> local_port) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
        nlattr filter;
        // S_EQ: on a match go to the end (accepted), else 4 bytes beyond it (refused).
        inet_diag_bc_op compare;
        inet_diag_bc_op port;
    } message{};
    static_assert(sizeof message == NLMSG_LENGTH(sizeof(inet_diag_req_v2)) + sizeof(nlattr) + 8);
    message.header.nlmsg_len = local_port ? sizeof message : NLMSG_LENGTH(sizeof(inet_diag_req_v2));
    if (local_port) {
        message.filter.nla_type = INET_DIAG_REQ_BYTECODE;
        message.filter.nla_len = sizeof(nlattr) + 2 * sizeof(inet_diag_bc_op);
        message.compare = {INET_DIAG_BC_S_EQ, 2 * sizeof(inet_diag_bc_op), 2 * sizeof(inet_diag_bc_op) + 4};
        message.port.no = *local_port;
    }
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = family == AddressFamily::Inet ? AF_INET : AF_INET6;
    message.request.sdiag_protocol = protocol == Protocol::Tcp ? IPPROTO_TCP : IPPROTO_UDP;
    message.request.idiag_states = kListedStates;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    for (;;) {
        ssize_t sent = sendto(fd, &message, message.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                              sizeof kernel);
        if (sent == static_cast<ssize_t>(message.header.nlmsg_len)) return true;
        if (sent < 0 && errno == EINTR) continue;
        return false;
    }
}

procfs::SocketEntry entry_of(const inet_diag_msg& m, AddressFamily family) {
    procfs::SocketEntry e;
    const std::size_t bytes = family == AddressFamily::Inet ? 4 : 16;
    std::memcpy(e.local_addr.data(), m.id.idiag_src, bytes);
    std::memcpy(e.remote_addr.data(), m.id.idiag_dst, bytes);
    e.local_port = ntohs(m.id.idiag_sport);
    e.remote_port = ntohs(m.id.idiag_dport);
    e.state = m.idiag_state;
    e.inode = m.idiag_inode;
    return e;
}

enum class Step { More, Done, Failed };

// Reads the rows of one received datagram; Done at the dump's end message.
Step take_rows(const std::uint8_t* data, std::size_t length, AddressFamily family,
               std::vector<procfs::SocketEntry>& out) {
    for (auto* h = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
        if (h->nlmsg_type == NLMSG_DONE) return Step::Done;
        if (h->nlmsg_type == NLMSG_ERROR) return Step::Failed;
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        inet_diag_msg message;
        std::memcpy(&message, NLMSG_DATA(h), sizeof message);
        out.push_back(entry_of(message, family));
    }
    return Step::More;
}

}  // namespace

std::optional<std::vector<procfs::SocketEntry>> dump(Protocol protocol, AddressFamily family,
                                                     std::optional<std::uint16_t> local_port) {
    NetlinkSocket link;
    if (link.fd() < 0 || !send_request(link.fd(), protocol, family, local_port)) return std::nullopt;
    std::vector<procfs::SocketEntry> out;
    // The kernel fills each read up to the buffer's size (a page at least).
    alignas(nlmsghdr) static thread_local std::uint8_t buffer[64 * 1024];
    for (;;) {
        ssize_t n = recv(link.fd(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        switch (take_rows(buffer, static_cast<std::size_t>(n), family, out)) {
            case Step::Done:
                return out;
            case Step::Failed:
                return std::nullopt;
            case Step::More:
                break;
        }
    }
}

}  // namespace skd::platform::sock_diag
