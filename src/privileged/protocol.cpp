/*
 * Packs and unpacks the binary messages exchanged over a socket, and sends and receives them,
 * optionally with one open descriptor attached. Writer appends fields and Reader takes them off
 * the front in the same order; nothing in the bytes marks a field's type, so both ends must agree
 * on the layout. Messages carry no overall length, so the functions count on one send arriving as
 * one receive. FrameBatch gathers many captured frames into one message to save sends.
 */
#include "privileged/protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace skd::helper {
namespace {

// The value's bytes go in as they lie in memory, in the machine's own byte order and without
// padding, so both ends must share that order.
template <typename T>
void put(std::vector<std::uint8_t>& out, T value) {
    std::uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    out.insert(out.end(), raw, raw + sizeof(T));
}

// Too few bytes give nothing and leave `rest` as it was. The copy through memcpy is needed because
// a field may start at an address not aligned for T, for example a u32 right after a u8.
template <typename T>
std::optional<T> take(std::span<const std::uint8_t>& rest) {
    if (rest.size() < sizeof(T)) return std::nullopt;
    T value;
    std::memcpy(&value, rest.data(), sizeof(T));
    rest = rest.subspan(sizeof(T));
    return value;
}

constexpr std::size_t kFramesHeader = 8;  // type and count

}  // namespace

Writer& Writer::u8(std::uint8_t v) {
    m_data.push_back(v);
    return *this;
}
Writer& Writer::u32(std::uint32_t v) {
    put(m_data, v);
    return *this;
}
Writer& Writer::u64(std::uint64_t v) {
    put(m_data, v);
    return *this;
}
Writer& Writer::bytes(std::span<const std::uint8_t> v) {
    m_data.insert(m_data.end(), v.begin(), v.end());
    return *this;
}
Writer& Writer::text(std::string_view v) {
    return bytes({reinterpret_cast<const std::uint8_t*>(v.data()), v.size()});
}

std::optional<std::uint8_t> Reader::u8() { return take<std::uint8_t>(m_rest); }
std::optional<std::uint32_t> Reader::u32() { return take<std::uint32_t>(m_rest); }
std::optional<std::uint64_t> Reader::u64() { return take<std::uint64_t>(m_rest); }

// The result is a view into the bytes being read, not a copy, and must not outlive them.
std::optional<std::span<const std::uint8_t>> Reader::bytes(std::size_t count) {
    if (m_rest.size() < count) return std::nullopt;
    auto out = m_rest.first(count);
    m_rest = m_rest.subspan(count);
    return out;
}

std::span<const std::uint8_t> Reader::rest() {
    auto out = m_rest;
    m_rest = {};
    return out;
}

std::optional<Message> message_type(Reader& reader) {
    auto type = reader.u32();
    if (!type) return std::nullopt;
    // Any number is cast, including those that match no enumerator, so callers must handle unknown
    // types.
    return static_cast<Message>(*type);
}

bool FrameBatch::add(std::span<const std::uint8_t> frame) {
    if (frame.size() > kMaxFrame) frame = frame.first(kMaxFrame);
    // False means the batch is full and the frame was not taken: it has to be added again after
    // message() and reset(). Each frame costs 4 bytes for its length on top of its data, so a
    // 100-byte frame needs 104. An empty batch skips the test, or a frame too big for the limit
    // would be refused for good.
    if (m_count > 0 && m_data.size() + 4 + frame.size() > kBatchBytes) return false;
    put(m_data, static_cast<std::uint32_t>(frame.size()));
    m_data.insert(m_data.end(), frame.begin(), frame.end());
    ++m_count;
    return true;
}

std::span<const std::uint8_t> FrameBatch::message() {
    // The count is known only now, so it overwrites the zero that reset() placed after the 4-byte
    // type. The returned span points into the batch and is valid only until the next add() or
    // reset().
    std::memcpy(m_data.data() + 4, &m_count, sizeof m_count);
    return m_data;
}

void FrameBatch::reset() {
    m_data.clear();
    // Room for a full batch, one largest frame and the header, so that adding frames does not make
    // the vector grow.
    m_data.reserve(kBatchBytes + kMaxFrame + kFramesHeader);
    put(m_data, static_cast<std::uint32_t>(Message::kFrames));
    put(m_data, std::uint32_t{0});
    m_count = 0;
}

bool send_message(int fd, std::span<const std::uint8_t> message) {
    if (message.size() > kMaxMessage) return false;
    for (;;) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process. A partly sent message counts as failed, because sending the rest would
        // arrive as a message of its own.
        ssize_t sent = send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(message.size())) return true;
        if (sent < 0 && errno == EINTR) continue;
        return false;
    }
}

// The buffer stays at kMaxMessage bytes so that it can be reused; only the returned number of them
// belong to the message. A size of 0 is not reported as a failure, though on a connected socket it
// can mean that the peer closed.
std::optional<std::size_t> receive_message(int fd, std::vector<std::uint8_t>& buffer) {
    buffer.resize(kMaxMessage);
    for (;;) {
        // MSG_TRUNC makes recv report the whole length of a longer message.
        ssize_t got = recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || static_cast<std::size_t>(got) > buffer.size()) return std::nullopt;
        return static_cast<std::size_t>(got);
    }
}

bool send_message_with_fd(int fd, std::span<const std::uint8_t> message, int passed) {
    if (message.size() > kMaxMessage) return false;
    iovec part{const_cast<std::uint8_t*>(message.data()), message.size()};
    // CMSG_SPACE counts the header and padding, and the alignment lets the buffer be accessed as a
    // cmsghdr. The length set below uses CMSG_LEN, which leaves the trailing padding out.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* rights = CMSG_FIRSTHDR(&header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    // The kernel gives the receiver a duplicate, so `passed` stays open here and remains the
    // caller's to close.
    std::memcpy(CMSG_DATA(rights), &passed, sizeof passed);
    for (;;) {
        ssize_t sent = sendmsg(fd, &header, MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(message.size())) return true;
        if (sent < 0 && errno == EINTR) continue;
        return false;
    }
}

namespace {

// The descriptor when exactly one came; every other one that came is closed.
int take_passed(msghdr& header) {
    std::vector<int> fds;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(0)) continue;
        // One control message can carry several descriptors: 8 bytes of data are two 4-byte ints.
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            fds.push_back(fd);
        }
    }
    if (fds.size() == 1) return fds.front();
    for (int fd : fds) close(fd);
    return -1;
}

}  // namespace

// A message without exactly one descriptor is still returned, with `passed` at -1; otherwise the
// caller owns `passed` and must close it.
std::optional<std::vector<std::uint8_t>> receive_message_with_fd(int fd, int& passed) {
    passed = -1;
    std::vector<std::uint8_t> buffer(kMaxMessage);
    iovec part{buffer.data(), buffer.size()};
    // Room for a few: more than one is refused, and all of them closed.
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t got = 0;
    while ((got = recvmsg(fd, &header, MSG_CMSG_CLOEXEC | MSG_TRUNC)) < 0 && errno == EINTR) {
    }
    if (got < 0) return std::nullopt;
    // Descriptors are already open in this process once recvmsg returns, so they are collected
    // before the length is checked; returning first would leak them.
    const int kept = take_passed(header);
    if (static_cast<std::size_t>(got) > buffer.size()) {
        if (kept >= 0) close(kept);
        return std::nullopt;
    }
    // Cut control data may have lost descriptors: none counts.
    if ((header.msg_flags & MSG_CTRUNC) != 0) {
        if (kept >= 0) close(kept);
    } else {
        passed = kept;
    }
    buffer.resize(static_cast<std::size_t>(got));
    return buffer;
}

std::optional<std::vector<std::uint8_t>> receive_message(int fd) {
    std::vector<std::uint8_t> buffer;
    auto size = receive_message(fd, buffer);
    if (!size) return std::nullopt;
    buffer.resize(*size);
    return buffer;
}

}  // namespace skd::helper
