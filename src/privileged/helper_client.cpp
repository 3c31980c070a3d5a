/*
 * Starts the helper as a child process, asks it questions over a socket pair and decides whether
 * it is used at all. choose_capture_helper() settles g_helper and g_refusal; the questions answer
 * nothing while no helper is chosen. They share one FactsHelper, which starts a process on demand,
 * holds its mutex for a whole question with its answers, and drops the process on a failure so
 * that the next question starts a new one. A kNotMember answer takes the helper out of use.
 * FactsHelper's mutex is taken before g_helper_mutex, never the other way round.
 */
#include "privileged/helper_client.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "privileged/proc_files.h"
#include "privileged/protocol.h"

namespace skd::privileged {
namespace {

// What the helper needs of an environment: nothing of the user's.
char kLocale[] = "LC_ALL=C";
char* const kHelperEnvironment[] = {kLocale, nullptr};

constexpr int kFactsTimeoutMs = 10000;

// CAP_DAC_READ_SEARCH (2), CAP_NET_RAW (13), CAP_SYS_PTRACE (19).
constexpr std::uint64_t kRights = (1ull << 2) | (1ull << 13) | (1ull << 19);

bool holds_rights_itself() {
    int error = 0;
    auto status = procfs::read_whole_file("/proc/self/status", error);
    if (!status) return false;
    // The newline ties the match to the start of a line; with the label it makes the 8 characters
    // skipped below. The value is hexadecimal, and all three bits of kRights (0x82004) must be in
    // it: one missing right is enough to look for a helper.
    auto at = status->find("\nCapEff:");
    if (at == std::string::npos) return false;
    std::uint64_t effective = std::strtoull(status->c_str() + at + 8, nullptr, 16);
    return (effective & kRights) == kRights;
}

std::mutex g_helper_mutex;  // guards g_helper and g_refusal
std::optional<std::filesystem::path> g_helper;
std::optional<std::string> g_refusal;

// The install step lets only root and one group run the helper.
std::string membership_sentence(const std::filesystem::path& helper) {
    struct stat st {};
    std::string name = "of the capture helper";
    if (stat(helper.c_str(), &st) == 0) {
        const group* entry = getgrgid(st.st_gid);
        name = entry ? entry->gr_name : std::to_string(st.st_gid);
    }
    return "Capture needs membership of group " + name +
           " (ask an administrator to add you, then log in again)";
}

// What the program told the helper of the tables' sockets (kTableChanges), and the owners it answered.
struct TableMirror {
    // An inode told to the helper is in one of the two sets: here with its owner's PID, or in
    // `unanswered` while no owner is known.
    SocketOwners known;
    std::unordered_set<std::uint64_t> unanswered;
};

// The shared facts helper, started on first use and again after a failure.
struct FactsHelper {
    std::mutex mutex;  // guards process and mirror; one question at a time
    std::unique_ptr<HelperProcess> process;
    std::filesystem::path program;  // of `process`
    TableMirror mirror;             // of this process; a new helper starts with none

    std::optional<std::vector<std::uint8_t>> ask(std::span<const std::uint8_t> request) {
        std::optional<std::vector<std::uint8_t>> answer;
        converse({}, request, [&](std::vector<std::uint8_t> message) {
            answer = std::move(message);
            return true;
        });
        return answer;
    }

    // Sends `parts` and `request`, then hands each answer to `take` until it
    // says the last has come (true); false when the helper failed on the way.
    template <typename Take>
    bool converse(std::span<const std::vector<std::uint8_t>> parts, std::span<const std::uint8_t> request,
                  Take&& take) {
        std::lock_guard lock(mutex);
        return started() && converse_locked(parts, request, std::forward<Take>(take));
    }

    // Under mutex: whether a helper runs, started now if needed.
    bool started() {
        auto program_path = capture_helper();
        if (!program_path) return false;
        if (process) return true;
        auto helper = start_helper(*program_path);
        if (!helper) return false;
        process = std::move(helper.value());
        program = *program_path;
        mirror = {};
        return true;
    }

    // Under mutex, with a helper running.
    template <typename Take>
    bool converse_locked(std::span<const std::vector<std::uint8_t>> parts,
                         std::span<const std::uint8_t> request, Take&& take) {
        bool sent = true;
        for (const auto& part : parts) sent = sent && helper::send_message(process->fd(), part);
        auto answer = sent ? process->ask(request, kFactsTimeoutMs) : std::nullopt;
        if (answer && refusal_in(program, *answer)) answer.reset();
        while (answer && !take(std::move(*answer))) answer = process->receive(kFactsTimeoutMs);
        // Moving the message out leaves `answer` engaged, so an empty one means a failed send, a
        // timeout, a closed socket or a refusal. A late answer to this question could be taken for
        // the answer to the next, so the process is given up.
        if (!answer) process.reset();
        return answer.has_value();
    }

    std::optional<SocketOwners> table_owners(const std::unordered_set<std::uint64_t>& wanted);
};

FactsHelper& facts_helper() {
    static FactsHelper helper;
    return helper;
}

}  // namespace

HelperProcess::~HelperProcess() {
    close(m_fd);
    // The kill has to come before the reaping: once waitpid has returned, the PID may belong to
    // another process. SIGKILL cannot be ignored, so the wait does not depend on the helper's
    // cooperation.
    kill(m_pid, SIGKILL);
    while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

std::optional<std::vector<std::uint8_t>> HelperProcess::ask(std::span<const std::uint8_t> request,
                                                            int timeout_ms) {
    if (!helper::send_message(m_fd, request)) return std::nullopt;
    return receive(timeout_ms);
}

std::optional<std::vector<std::uint8_t>> HelperProcess::receive(int timeout_ms) {
    pollfd wait{m_fd, POLLIN, 0};
    int ready = 0;
    while ((ready = poll(&wait, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) return std::nullopt;
    auto answer = helper::receive_message(m_fd);
    if (!answer || answer->empty()) return std::nullopt;
    return answer;
}

Result<std::unique_ptr<HelperProcess>> start_helper(const std::filesystem::path& program) {
    int ends[2];
    // SOCK_SEQPACKET keeps message boundaries and shows when the other side has closed.
    // Close-on-exec keeps both ends out of other programs this process starts; the dup2 below
    // gives the helper a copy without that flag.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return Failure{std::strerror(errno)};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], helper::kChannelFd);
    // Actions run in the order added, so this must follow the dup2: closing first could take
    // ends[1] away before it is copied.
    posix_spawn_file_actions_addclosefrom_np(&actions, helper::kChannelFd + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    // Blocked and ignored signals stay so across exec, so the helper is given an empty mask and
    // default handling whatever this process has set.
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string path = program.string();
    char* const argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, kHelperEnvironment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The helper has its own copy. If this one stayed open, the socket would not report a hang-up
    // when the helper dies.
    close(ends[1]);
    if (rc != 0) {
        close(ends[0]);
        return Failure{"cannot start " + path + ": " + std::strerror(rc)};
    }
    return std::make_unique<HelperProcess>(ends[0], pid);
}

std::optional<std::filesystem::path> capture_helper() {
    std::lock_guard lock(g_helper_mutex);
    return g_helper;
}

void use_capture_helper(std::optional<std::filesystem::path> helper) {
    std::lock_guard lock(g_helper_mutex);
    g_helper = std::move(helper);
    // A new choice clears the old refusal, so a caller with a refusal to record must do so
    // afterwards.
    g_refusal.reset();
}

std::optional<std::string> capture_refusal() {
    std::lock_guard lock(g_helper_mutex);
    return g_refusal;
}

std::optional<std::string> refusal_in(const std::filesystem::path& helper,
                                      std::span<const std::uint8_t> answer) {
    helper::Reader reader(answer);
    if (helper::message_type(reader) != helper::Message::kNotMember) return std::nullopt;
    std::string sentence = membership_sentence(helper);
    std::lock_guard lock(g_helper_mutex);
    // Another helper may have been chosen while this one was answering; that choice stands.
    if (g_helper == helper) {
        g_helper.reset();
        g_refusal = sentence;
    }
    return sentence;
}

void choose_capture_helper() {
    if (holds_rights_itself()) return use_capture_helper(std::nullopt);
    auto self = procfs::read_link("/proc/self/exe");
    if (!self) return use_capture_helper(std::nullopt);
    choose_capture_helper(std::filesystem::path(*self).parent_path() / helper::kHelperFileName);
}

void choose_capture_helper(const std::filesystem::path& beside) {
    if (access(beside.c_str(), X_OK) == 0) return use_capture_helper(beside);
    // Read at once, as the calls that follow may change errno. EACCES is taken to mean a helper
    // that this user may not run; any other error counts as none installed.
    const bool refused = errno == EACCES;
    use_capture_helper(std::nullopt);
    if (!refused) return;  // none installed: capture is tried in this process
    // Locked only now, because use_capture_helper() takes the same mutex, which is not recursive,
    // and clears g_refusal.
    std::lock_guard lock(g_helper_mutex);
    g_refusal = membership_sentence(beside);
}

namespace {

// Hands each owner of one kOwners or kOwnersPart answer to `take`; nothing when
// the message is neither or breaks its layout, else whether it was the last.
template <typename Take>
std::optional<bool> read_owners(std::span<const std::uint8_t> message, Take&& take) {
    helper::Reader reader(message);
    auto type = helper::message_type(reader);
    if (type != helper::Message::kOwners && type != helper::Message::kOwnersPart) return std::nullopt;
    auto count = reader.u32();
    if (!count || *count > helper::kMaxOwnerQuery) return std::nullopt;
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto inode = reader.u64();
        auto pid = reader.u32();
        if (!inode || !pid) return std::nullopt;
        // Called before the rest of the message has been checked, so callers must throw away what
        // they gathered when the result is nothing.
        take(*inode, *pid);
    }
    if (!reader.at_end()) return std::nullopt;
    return type == helper::Message::kOwners;
}

// The inodes in messages of at most kMaxOwnerQuery each, all of type `type`;
// with `at_least_one`, one message even for none.
template <typename Inodes>
void inode_requests(const Inodes& inodes, helper::Message type, bool at_least_one,
                    std::vector<std::vector<std::uint8_t>>& requests) {
    auto next = inodes.begin();
    // With a limit of n, 2n+1 inodes make three messages counting n, n and 1. `at_least_one` lets
    // the loop run once for an empty container and is then cleared, or the loop would not end.
    while (next != inodes.end() || at_least_one) {
        at_least_one = false;
        std::uint32_t count = 0;
        helper::Writer request(type);
        request.u32(0);
        for (; next != inodes.end() && count < helper::kMaxOwnerQuery; ++next, ++count) request.u64(*next);
        auto data = request.data();
        std::memcpy(data.data() + 4, &count, sizeof count);  // the count, known once the chunk is in
        requests.push_back(std::move(data));
    }
}

}  // namespace

// Brings the helper's table in line with `wanted` by sending only the differences, then applies
// the answered owners to the mirror. With known {5: 100}, unanswered {7} and wanted {5, 9}, it
// sends 9 as opened and 7 as closed; the answer (9, 200) moves 9 to known, and the result is {5:
// 100, 9: 200}. An answer (5, 0) would instead move 5 to unanswered.
std::optional<SocketOwners> FactsHelper::table_owners(const std::unordered_set<std::uint64_t>& wanted) {
    std::lock_guard lock(mutex);
    if (!started()) return std::nullopt;
    // What opened and closed since the last request; the helper keeps the rest.
    std::vector<std::uint64_t> opened;
    std::vector<std::uint64_t> closed;
    for (std::uint64_t inode : wanted)
        if (inode != 0 && !mirror.known.contains(inode) && !mirror.unanswered.contains(inode))
            opened.push_back(inode);
    for (const auto& [inode, pid] : mirror.known)
        if (!wanted.contains(inode)) closed.push_back(inode);
    for (std::uint64_t inode : mirror.unanswered)
        if (!wanted.contains(inode)) closed.push_back(inode);
    std::vector<std::vector<std::uint8_t>> parts;
    inode_requests(opened, helper::Message::kTableOpened, false, parts);
    inode_requests(closed, helper::Message::kTableClosed, false, parts);
    // The mirror changes before anything is sent; it cannot drift from the helper's table, because
    // a failure below discards it together with the process.
    for (std::uint64_t inode : closed)
        if (mirror.known.erase(inode) == 0) mirror.unanswered.erase(inode);
    mirror.unanswered.insert(opened.begin(), opened.end());
    // Only sockets told of may be answered: with an owner found or changed since
    // the last answer, or with PID 0 when their owner no longer holds them.
    bool broken = false;
    const auto take = [&](std::uint64_t inode, std::uint32_t pid) {
        // Erasing the inode from whichever set holds it keeps it in one only. If neither has it,
        // the helper was not told of it and the answer is broken.
        if (mirror.unanswered.erase(inode) == 0 && mirror.known.erase(inode) == 0) broken = true;
        if (pid == 0)
            mirror.unanswered.insert(inode);
        else
            mirror.known.emplace(inode, pid);
    };
    // converse() would lock the mutex this thread already holds. A broken message also stops the
    // reading by answering true, so `broken` has to be checked apart from the result.
    const bool answered = converse_locked(parts, helper::Writer(helper::Message::kTableChanges).data(),
                                          [&](std::vector<std::uint8_t> message) {
                                              auto done = read_owners(message, take);
                                              broken = broken || !done;
                                              return broken || *done;
                                          });
    if (!answered || broken) {
        process.reset();
        mirror = {};
        return std::nullopt;
    }
    return mirror.known;
}

std::optional<SocketOwners> helper_socket_owners(const std::unordered_set<std::uint64_t>& wanted,
                                                 OwnerReading kind) {
    if (!capture_helper()) return std::nullopt;
    // An empty result counts as answered, unlike nothing, which tells the caller to read what it
    // can itself.
    if (wanted.size() > helper::kMaxTableOwners) return SocketOwners{};
    if (kind == OwnerReading::kWholeTables) return facts_helper().table_owners(wanted);
    std::vector<std::vector<std::uint8_t>> requests;
    inode_requests(wanted, helper::Message::kSocketOwners, true, requests);
    SocketOwners owners;
    const auto take = [&](std::uint64_t inode, std::uint32_t pid) {
        if (wanted.contains(inode)) owners.try_emplace(inode, pid);
    };
    for (const auto& request : requests) {
        auto answer = facts_helper().ask(request);
        // Comparing with true turns away a malformed message and a kOwnersPart alike: a request
        // holds at most kMaxOwnerQuery inodes, so a single kOwners has to do. Owners from earlier
        // requests are dropped as well.
        if (!answer || read_owners(*answer, take) != true) return std::nullopt;
    }
    return owners;
}

// `pid` must not be 0: serve() takes that for a broken request and ends, which costs the shared
// process and its mirror.
std::optional<std::optional<ExeLink>> helper_exe_path(std::uint32_t pid) {
    if (!capture_helper()) return std::nullopt;
    auto answer = facts_helper().ask(helper::Writer(helper::Message::kExePath).u32(pid).data());
    if (!answer) return std::nullopt;
    helper::Reader reader(*answer);
    if (helper::message_type(reader) != helper::Message::kExePathAnswer) return std::nullopt;
    auto found = reader.u8();
    if (!found || *found > helper::kExeUnlinked) return std::nullopt;
    auto path = reader.rest();
    if (*found == helper::kExeNone) return std::optional<ExeLink>{};
    if (path.empty() || path.size() > helper::kMaxPath) return std::nullopt;
    return std::optional<ExeLink>(
        ExeLink{std::string(path.begin(), path.end()), *found == helper::kExeUnlinked});
}

std::optional<std::optional<platform::FileIdentity>> helper_exe_identity(std::uint32_t pid) {
    if (!capture_helper()) return std::nullopt;
    auto answer = facts_helper().ask(helper::Writer(helper::Message::kExeIdentity).u32(pid).data());
    if (!answer) return std::nullopt;
    helper::Reader reader(*answer);
    if (helper::message_type(reader) != helper::Message::kExeIdentityAnswer) return std::nullopt;
    auto found = reader.u8();
    if (!found || *found > 1) return std::nullopt;
    using Answer = std::optional<std::optional<platform::FileIdentity>>;
    // std::in_place makes an outer value around an empty identity: the helper answered that it has
    // none. Answer() stands for a malformed message.
    if (*found == 0) return reader.at_end() ? Answer(std::in_place) : Answer();
    auto device = reader.u64();
    auto inode = reader.u64();
    auto size = reader.u64();
    auto mtime = reader.u64();
    auto ctime = reader.u64();
    // All five reads take the same size, so a message too short for an earlier one is too short
    // for this last one too; checking it covers the others.
    if (!ctime || !reader.at_end()) return std::nullopt;
    return std::optional<platform::FileIdentity>(platform::FileIdentity{
        *device, *inode, *size, static_cast<std::int64_t>(*mtime), static_cast<std::int64_t>(*ctime)});
}

}  // namespace skd::privileged
