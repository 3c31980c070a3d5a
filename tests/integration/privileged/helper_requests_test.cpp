// The capture helper itself, spoken to as the program speaks to it: it answers
// well-formed requests, ends at the first one that breaks a bound or the
// layout, and ends when the program closes its socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "privileged/helper_client.h"
#include "privileged/protocol.h"

namespace skd::helper {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const std::string kHelper = std::string(SKD_BINARY_DIR) + "/" + kHelperFileName;

// The helper on a socket pair of the test's own, so that its exit status shows.
class Spawned {
public:
    Spawned() {
        int ends[2];
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], kChannelFd);
        char* const argv[] = {const_cast<char*>(kHelper.c_str()), nullptr};
        char* const envp[] = {nullptr};
        if (posix_spawn(&m_pid, kHelper.c_str(), &actions, nullptr, argv, envp) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        m_fd = ends[0];
    }
    ~Spawned() {
        if (m_fd >= 0) close(m_fd);
        if (m_pid > 0 && !m_status) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    int fd() const { return m_fd; }
    void close_socket() {
        close(m_fd);
        m_fd = -1;
    }
    std::optional<Bytes> ask(const Bytes& request) {
        if (!send_message(m_fd, request)) return std::nullopt;
        auto answer = receive_message(m_fd);
        if (!answer || answer->empty()) return std::nullopt;
        return answer;
    }
    // The exit status, waiting at most 10 s.
    std::optional<int> exit_status() {
        for (auto until = std::chrono::steady_clock::now() + 10s;
             !m_status && std::chrono::steady_clock::now() < until;) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            else
                std::this_thread::sleep_for(5ms);
        }
        return m_status;
    }

private:
    pid_t m_pid = -1;
    int m_fd = -1;
    std::optional<int> m_status;
};

std::uint64_t inode_of(int fd) {
    struct stat st {};
    fstat(fd, &st);
    return static_cast<std::uint64_t>(st.st_ino);
}

TEST(CaptureHelper, AnswersExecutablePathsAndSocketOwners) {
    Spawned helper;
    auto answer = helper.ask(Writer(Message::kExePath).u32(static_cast<std::uint32_t>(getpid())).data());
    ASSERT_TRUE(answer);
    Reader reader(*answer);
    EXPECT_EQ(message_type(reader), Message::kExePathAnswer);
    EXPECT_EQ(reader.u8(), 1);
    auto path = reader.rest();
    EXPECT_EQ(std::string(path.begin(), path.end()),
              std::filesystem::read_symlink("/proc/self/exe").string());

    // A search cut at its budget (a busy machine, many processes newer than this
    // one) answers what it found so far and goes on at the next request.
    int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const std::uint64_t inode = inode_of(probe);
    std::uint32_t found = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (found == 0 && std::chrono::steady_clock::now() < deadline) {
        answer = helper.ask(Writer(Message::kSocketOwners).u32(2).u64(inode).u64(1).data());
        ASSERT_TRUE(answer);
        Reader owners(*answer);
        ASSERT_EQ(message_type(owners), Message::kOwners);
        auto count = owners.u32();
        ASSERT_TRUE(count == 0u || count == 1u);
        if (count == 1u) {
            EXPECT_EQ(owners.u64(), inode);
            found = owners.u32().value_or(0);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the next search's turn
        }
        EXPECT_TRUE(owners.at_end());
    }
    close(probe);
    EXPECT_EQ(found, static_cast<std::uint32_t>(getpid()));

    helper.close_socket();
    EXPECT_EQ(helper.exit_status(), 0);
}

// The identity of a process's running image, as metadata only: what a stat of
// its executable link gives, and a refusal for a process that does not exist.
TEST(CaptureHelper, AnswersTheIdentityOfARunningImage) {
    Spawned helper;
    auto answer = helper.ask(Writer(Message::kExeIdentity).u32(static_cast<std::uint32_t>(getpid())).data());
    ASSERT_TRUE(answer);
    Reader reader(*answer);
    EXPECT_EQ(message_type(reader), Message::kExeIdentityAnswer);
    EXPECT_EQ(reader.u8(), 1);
    struct stat st {};
    ASSERT_EQ(stat("/proc/self/exe", &st), 0);
    const platform::FileIdentity expected = platform::identity_of(st);
    EXPECT_EQ(reader.u64(), expected.device);
    EXPECT_EQ(reader.u64(), expected.inode);
    EXPECT_EQ(reader.u64(), expected.size);
    EXPECT_EQ(reader.u64(), static_cast<std::uint64_t>(expected.mtime_ns));
    EXPECT_EQ(reader.u64(), static_cast<std::uint64_t>(expected.ctime_ns));
    EXPECT_TRUE(reader.at_end());

    answer = helper.ask(Writer(Message::kExeIdentity).u32(4'000'000'000u).data());
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, Writer(Message::kExeIdentityAnswer).u8(0).data());

    // The program's side of it.
    privileged::use_capture_helper(kHelper);
    EXPECT_EQ(privileged::helper_exe_identity(static_cast<std::uint32_t>(getpid())),
              std::optional<std::optional<platform::FileIdentity>>(expected));
    privileged::use_capture_helper(std::nullopt);

    // A request that breaks the layout ends the helper.
    EXPECT_FALSE(helper.ask(Writer(Message::kExeIdentity).u32(1).u8(0).data()));
    EXPECT_EQ(helper.exit_status(), 2);
}

// The owners of one kTableChanges answer (its parts and the last), or nothing on a break.
std::optional<std::vector<std::pair<std::uint64_t, std::uint32_t>>> table_answer(
    Spawned& helper, const std::vector<Bytes>& parts) {
    for (const auto& part : parts)
        if (!send_message(helper.fd(), part)) return std::nullopt;
    if (!send_message(helper.fd(), Writer(Message::kTableChanges).data())) return std::nullopt;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> owners;
    for (;;) {
        auto answer = receive_message(helper.fd());
        if (!answer || answer->empty()) return std::nullopt;
        Reader reader(*answer);
        auto type = message_type(reader);
        auto count = reader.u32();
        if ((type != Message::kOwners && type != Message::kOwnersPart) || !count) return std::nullopt;
        for (std::uint32_t i = 0; i < *count; ++i) {
            auto inode = reader.u64();
            auto pid = reader.u32();
            if (!inode || !pid) return std::nullopt;
            owners.emplace_back(*inode, *pid);
        }
        if (!reader.at_end()) return std::nullopt;
        if (type == Message::kOwners) return owners;
    }
}

TEST(CaptureHelper, AnswersTheTablesOwnersByChangeEachOnce) {
    Spawned helper;
    int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const std::uint64_t inode = inode_of(probe);
    const auto me = static_cast<std::uint32_t>(getpid());
    using Owners = std::vector<std::pair<std::uint64_t, std::uint32_t>>;
    // Told once (with a socket that no process holds), searched for until found;
    // a search cut at its budget goes on at the next request without being told again.
    auto answer = table_answer(helper, {Writer(Message::kTableOpened).u32(2).u64(inode).u64(1).data()});
    ASSERT_TRUE(answer);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (answer && answer->empty() && std::chrono::steady_clock::now() < deadline)
        answer = table_answer(helper, {});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (Owners{{inode, me}}));
    // Answered once: nothing changed, nothing new.
    EXPECT_EQ(table_answer(helper, {}), Owners{});
    // Closed, then told again: a new socket for the helper, answered again.
    EXPECT_EQ(table_answer(helper, {Writer(Message::kTableClosed).u32(1).u64(inode).data()}), Owners{});
    answer = table_answer(helper, {Writer(Message::kTableOpened).u32(1).u64(inode).data()});
    while (answer && answer->empty() && std::chrono::steady_clock::now() < deadline)
        answer = table_answer(helper, {});
    EXPECT_EQ(answer, (Owners{{inode, me}}));
    close(probe);
    helper.close_socket();
    EXPECT_EQ(helper.exit_status(), 0);
}

// The program's side of it: each refresh of the tables tells the helper only
// what changed, and still has every owner known.
TEST(CaptureHelper, TheTablesOwnersStayKnownAcrossRefreshes) {
    privileged::use_capture_helper(kHelper);
    int first = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int second = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const auto me = static_cast<std::uint32_t>(getpid());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Refreshes until every socket of `wanted` that this process holds is named.
    const auto refresh_until_named = [&](const std::unordered_set<std::uint64_t>& wanted, std::size_t held) {
        std::optional<privileged::SocketOwners> owners;
        do {
            owners = privileged::helper_socket_owners(wanted, privileged::OwnerReading::kWholeTables);
        } while (owners && owners->size() < held && std::chrono::steady_clock::now() < deadline);
        return owners;
    };
    const std::uint64_t unheld = 1;
    auto owners = refresh_until_named({inode_of(first), unheld}, 1);
    ASSERT_TRUE(owners);
    EXPECT_EQ(*owners, (privileged::SocketOwners{{inode_of(first), me}}));
    // The same tables again, and with a new socket and the first one closed.
    EXPECT_EQ(
        privileged::helper_socket_owners({inode_of(first), unheld}, privileged::OwnerReading::kWholeTables),
        owners);
    owners = refresh_until_named({inode_of(second), unheld}, 1);
    EXPECT_EQ(owners, (privileged::SocketOwners{{inode_of(second), me}}));
    close(first);
    close(second);
    privileged::use_capture_helper(std::nullopt);
}

TEST(CaptureHelper, RefusesAnAdapterThatIsNotListed) {
    Spawned helper;
    auto answer = helper.ask(Writer(Message::kOpenCapture).u8(0).text("skd-absent9").data());
    ASSERT_TRUE(answer);
    Reader reader(*answer);
    EXPECT_EQ(message_type(reader), Message::kCaptureFailed);
    auto text = reader.rest();
    EXPECT_EQ(std::string(text.begin(), text.end()), "libpcap error: No such device exists");
    EXPECT_EQ(helper.exit_status(), 0);
}

TEST(CaptureHelper, EndsAtTheFirstRequestThatBreaksABoundOrTheLayout) {
    Bytes too_many = Writer(Message::kSocketOwners).u32(kMaxOwnerQuery + 1).data();
    // One table request's parts, full, as many as it may hold.
    Writer full_part(Message::kTableOpened);
    full_part.u32(kMaxOwnerQuery);
    for (std::uint32_t i = 1; i <= kMaxOwnerQuery; ++i) full_part.u64(i);
    const std::vector<Bytes> full_table(kMaxTableOwners / kMaxOwnerQuery, full_part.data());
    const Bytes one_opened = Writer(Message::kTableOpened).u32(1).u64(1).data();
    struct Case {
        const char* what;
        Bytes request;
        std::vector<Bytes> before = {};  // taken without an answer
    };
    const Case cases[] = {
        {"shorter than a type", {1, 0}},
        {"an unknown type", Writer(static_cast<Message>(99)).data()},
        {"an answer's type", Writer(Message::kFrames).u32(0).data()},
        {"PID 0", Writer(Message::kExePath).u32(0).data()},
        {"a PID with bytes after it", Writer(Message::kExePath).u32(1).u8(0).data()},
        {"more inodes than allowed", too_many},
        {"fewer inodes than counted", Writer(Message::kSocketOwners).u32(2).u64(1).data()},
        {"a promiscuous flag of 2", Writer(Message::kOpenCapture).u8(2).text("lo").data()},
        {"no adapter name", Writer(Message::kOpenCapture).u8(0).data()},
        {"an adapter name too long",
         Writer(Message::kOpenCapture).u8(0).text(std::string(kMaxAdapterName + 1, 'a')).data()},
        {"more table sockets in a message than allowed",
         Writer(Message::kTableOpened).u32(kMaxOwnerQuery + 1).data()},
        {"fewer table sockets than counted", Writer(Message::kTableClosed).u32(2).u64(1).data()},
        {"bytes after the end of a table request", Writer(Message::kTableChanges).u8(0).data()},
        {"another request inside a table request", Writer(Message::kExePath).u32(1).data(), {one_opened}},
        {"more table sockets in a request than allowed", one_opened, full_table},
    };
    for (const auto& c : cases) {
        Spawned helper;
        for (const auto& part : c.before) ASSERT_TRUE(send_message(helper.fd(), part)) << c.what;
        ASSERT_TRUE(send_message(helper.fd(), c.request)) << c.what;
        EXPECT_EQ(receive_message(helper.fd()), Bytes{}) << c.what << ": no answer, the end of the stream";
        EXPECT_EQ(helper.exit_status(), 2) << c.what;
    }
}

TEST(CaptureHelper, StartsWithAFixedEnvironmentAndOnlyItsSocketOpen) {
    setenv("SKD_SHOULD_NOT_PASS", "1", 1);
    int inherited = open("/dev/null", O_RDONLY);  // not close-on-exec
    auto started = privileged::start_helper(kHelper);
    unsetenv("SKD_SHOULD_NOT_PASS");
    close(inherited);
    ASSERT_TRUE(started) << started.error();
    // Answered once it runs its own code, past the loader (which opens libraries).
    ASSERT_TRUE(started.value()->ask(Writer(Message::kExePath).u32(1).data(), 10000));
    const auto pid = std::to_string(started.value()->pid());
    std::ifstream environ("/proc/" + pid + "/environ");
    std::stringstream text;
    text << environ.rdbuf();
    EXPECT_EQ(text.str(), std::string("LC_ALL=C\0", 9));
    std::vector<std::string> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/fd"))
        fds.push_back(entry.path().filename().string());
    std::sort(fds.begin(), fds.end());
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2", "3"}));
}

}  // namespace
}  // namespace skd::helper
