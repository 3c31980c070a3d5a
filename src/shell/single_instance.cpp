/*
 * Decides by a file lock whether this process is the instance or hands its arguments to the one
 * that is. claim_single_instance() tries the lock without waiting: the winner opens the socket and
 * gets an InstanceServer that owns both descriptors, while the loser sends one line of JSON and
 * waits for an acknowledgement. The server's thread takes peers one at a time, checks their user,
 * decodes the line and acknowledges only after the callback has returned.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

namespace skd {
namespace {

using Clock = std::chrono::steady_clock;

// Checked before each read, not after: with 1048575 bytes held, one more read of up to 4096 is
// still made.
constexpr std::size_t kMaxMessageBytes = 1 << 20;
constexpr int kPeerReadTimeoutMs = 2000;
constexpr const char* kAck = "ok\n";

// Call it before anything else can change errno. In a return statement it is evaluated before the
// Fd destructors run close().
std::string errno_text() { return std::strerror(errno); }

// Sole owner of a descriptor: closes it on every way out of a scope unless release() has given it
// away. A negative value means none, so a failed call can be wrapped first and checked afterwards.
struct Fd {
    int fd = -1;
    explicit Fd(int value = -1) : fd(value) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int release() { return std::exchange(fd, -1); }
};

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The terminating null must fit too, hence >=: with Linux's 108-byte sun_path, a path of 107
    // bytes is the longest accepted.
    if (text.size() >= sizeof(address.sun_path)) return Failure{"the socket path " + text + " is too long"};
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Only the same user (or root) may hand over to, or answer, an instance.
bool peer_is_trusted(int fd) {
    ucred cred{};
    socklen_t size = sizeof(cred);
    // The kernel supplies these credentials, not the peer. A peer whose credentials cannot be read
    // is refused.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
    return cred.uid == getuid() || cred.uid == 0;
}

// Reads until a line feed, end of stream, the size limit or the time-out.
std::string read_line(int fd, int timeout_ms) {
    std::string data;
    char buffer[4096];
    // One deadline covers the whole line, so a peer that trickles single bytes cannot extend its
    // time.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (data.size() < kMaxMessageBytes && data.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd ready{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) break;
        ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got <= 0) break;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    // Without a line feed, find() gives npos and everything received is returned. JSON cut short
    // this way then fails to parse in decode_message().
    return data.substr(0, data.find('\n'));
}

bool write_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a peer that has gone into an error return; a SIGPIPE would by default
        // end the process. A short send continues from `sent`.
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<InstanceMessage> decode_message(const std::string& line) {
    // With exceptions off, malformed text gives a discarded value, for which is_object() is false.
    auto json = nlohmann::json::parse(line, nullptr, false);
    if (!json.is_object() || !json.contains("args") || !json["args"].is_array()) return std::nullopt;
    InstanceMessage message;
    // Entries that are not strings are skipped, not refused: ["a", 5, "b"] yields "a" and "b".
    for (const auto& arg : json["args"])
        if (arg.is_string()) message.args.push_back(arg.get<std::string>());
    if (json.contains("cwd") && json["cwd"].is_string()) message.cwd = json["cwd"].get<std::string>();
    return message;
}

// Call only while holding the lock, because the socket file found at the path is removed without
// asking.
Result<int> listen_on(const std::filesystem::path& path) {
    auto address = socket_address(path);
    if (!address.ok()) return Failure{address.error()};
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0) return Failure{"socket: " + errno_text()};
    // Whatever socket file is there was left by an instance that no longer holds
    // the lock, so it answers nobody.
    ::unlink(path.c_str());
    if (::bind(fd.fd, reinterpret_cast<const sockaddr*>(&address.value()), sizeof(sockaddr_un)) != 0)
        return Failure{"bind " + path.string() + ": " + errno_text()};
    ::chmod(path.c_str(), 0600);
    // From here connect() succeeds even before start() runs; the kernel queues such peers until
    // the thread accepts them.
    if (::listen(fd.fd, 8) != 0) return Failure{"listen: " + errno_text()};
    return fd.release();
}

// The running instance may hold the lock but not listen yet: keep trying until
// the deadline.
Result<bool> hand_over(const std::filesystem::path& path, const InstanceMessage& message,
                       std::chrono::milliseconds deadline) {
    auto address = socket_address(path);
    if (!address.ok()) return Failure{address.error()};
    nlohmann::json json{{"args", message.args}, {"cwd", message.cwd}};
    // Arguments may hold bytes that are not UTF-8, on which dump() would throw without the replace
    // handler. It also escapes line feeds inside strings, so the one appended here is the only one
    // and ends the message.
    const std::string line = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    const auto end = Clock::now() + deadline;
    std::string last_error = "no answer";
    // Tries at least once, even with a zero deadline. The deadline is checked only between
    // attempts: with 5 s allowed, one begun at 4.9 s may still spend its 2 s reading.
    do {
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.fd < 0) return Failure{"socket: " + errno_text()};
        if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&address.value()), sizeof(sockaddr_un)) == 0) {
            if (!peer_is_trusted(fd.fd)) return Failure{"the running instance belongs to another user"};
            if (write_all(fd.fd, line) && read_line(fd.fd, kPeerReadTimeoutMs) + "\n" == kAck) return true;
            last_error = "the running instance did not acknowledge";
        } else {
            last_error = errno_text();
        }
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 20);  // pacing between connection attempts, not synchronisation
    } while (Clock::now() < end);
    return Failure{"the running instance did not answer: " + last_error};
}

}  // namespace

struct InstanceServer::Impl {
    int lock_fd = -1;
    int listen_fd = -1;
    std::thread thread;
};

InstanceServer::InstanceServer(int lock_fd, int listen_fd) : m_impl(std::make_unique<Impl>()) {
    m_impl->lock_fd = lock_fd;
    m_impl->listen_fd = listen_fd;
}

InstanceServer::~InstanceServer() {
    // Shutting a listening socket down wakes the accept() of the thread.
    ::shutdown(m_impl->listen_fd, SHUT_RDWR);
    // Join before closing: the thread still uses this descriptor number, which the system could
    // give to another file once closed. The lock goes last, so another process can win it only
    // after this listener is gone. Never destroy the server from inside on_message, as a thread
    // cannot join itself.
    if (m_impl->thread.joinable()) m_impl->thread.join();
    ::close(m_impl->listen_fd);
    ::close(m_impl->lock_fd);
}

// Call at most once: assigning over a running std::thread ends the program. The thread copies the
// descriptor and owns the callback, so it never touches m_impl.
void InstanceServer::start(std::function<void(InstanceMessage)> on_message) {
    int listen_fd = m_impl->listen_fd;
    m_impl->thread = std::thread([listen_fd, on_message = std::move(on_message)] {
        pthread_setname_np(pthread_self(), "single-instance");
        for (;;) {
            Fd peer(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
            if (peer.fd < 0) {
                // An interrupted call or a peer that gave up early concerns one connection only.
                // Any other error ends the thread, including the one caused by the destructor's
                // shutdown().
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            if (!peer_is_trusted(peer.fd)) continue;
            auto message = decode_message(read_line(peer.fd, kPeerReadTimeoutMs));
            if (!message) continue;
            on_message(std::move(*message));
            write_all(peer.fd, kAck);
        }
    });
}

Result<InstanceClaim> claim_single_instance(const std::filesystem::path& runtime_dir,
                                            const std::string& identifier, const InstanceMessage& message,
                                            std::chrono::milliseconds answer_deadline) {
    std::error_code ec;
    if (!std::filesystem::is_directory(runtime_dir, ec))
        return Failure{"the runtime folder " + runtime_dir.string() + " does not exist"};
    const auto lock_path = runtime_dir / (identifier + ".lock");
    const auto socket_path = runtime_dir / (identifier + ".sock");

    // The lock belongs to the open file, so a child program inheriting the descriptor would keep
    // it held after this process ends; O_CLOEXEC prevents that. The file itself stays behind, and
    // its mere existence means nothing.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.fd < 0) return Failure{"open " + lock_path.string() + ": " + errno_text()};
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return Failure{"lock " + lock_path.string() + ": " + errno_text()};
        auto handed = hand_over(socket_path, message, answer_deadline);
        if (!handed.ok()) return Failure{handed.error()};
        return InstanceClaim{};
    }
    auto listening = listen_on(socket_path);
    if (!listening.ok()) return Failure{listening.error()};
    // The lock is released to the server only once listening has worked; on the failure return
    // above, `lock` closes and frees it for the next process.
    return InstanceClaim{std::make_unique<InstanceServer>(lock.release(), listening.value())};
}

}  // namespace skd
