#pragma once
// The capture helper (src/privileged/helper): a small program beside this one that alone
// holds the rights packet capture and other users' process entries need, so
// that the program loading GTK and WebKit holds none. This side starts it and
// asks it for facts; capture/helper_capture.cpp reads frames from it.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/file_identity.h"
#include "privileged/socket_owner_index.h"
#include "util/result.h"

namespace skd::privileged {

// One running helper: this end of its socket and its process. Ending the
// object closes the socket, ends the helper and reaps it.
class HelperProcess {
public:
    HelperProcess(int fd, pid_t pid) : m_fd(fd), m_pid(pid) {}
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    int fd() const { return m_fd; }
    pid_t pid() const { return m_pid; }
    // Sends one request and waits at most `timeout_ms` for one answer; nothing
    // when the helper is gone, silent or breaks the protocol.
    std::optional<std::vector<std::uint8_t>> ask(std::span<const std::uint8_t> request, int timeout_ms);
    // Waits at most `timeout_ms` for one more message.
    std::optional<std::vector<std::uint8_t>> receive(int timeout_ms);

private:
    int m_fd;
    pid_t m_pid;
};

// Starts `program` by its path (never through PATH) with a fixed minimal
// environment, nothing open but its socket, and the default signal handling.
Result<std::unique_ptr<HelperProcess>> start_helper(const std::filesystem::path& program);

// The helper in use; none when this process holds the rights itself (started by
// root) or no helper is installed beside its executable.
std::optional<std::filesystem::path> capture_helper();
void use_capture_helper(std::optional<std::filesystem::path> helper);
// Called once at start-up: picks the helper beside this executable when this
// process lacks the capture and process-table rights.
void choose_capture_helper();
// The same with the helper at `beside`. A helper there that this user may not
// run (they are not in its group) is not used, and capture is refused with
// capture_refusal's sentence.
void choose_capture_helper(const std::filesystem::path& beside);
// Why this user cannot capture, when the choice above or the helper found out;
// nothing else.
std::optional<std::string> capture_refusal();
// The membership sentence when `answer` is the helper's kNotMember (the group
// database no longer lists this user): from then on `helper` is not used, and
// capture_refusal() answers the sentence. Nothing for any other answer.
std::optional<std::string> refusal_in(const std::filesystem::path& helper,
                                      std::span<const std::uint8_t> answer);

// Facts asked of one long-lived helper shared by every thread. Nothing when no
// helper is in use or it failed; the caller then reads what it can itself.
// The owners of `wanted`, searched by the helper's index (socket_owner_index.h)
// in one reading, however many they are.
std::optional<SocketOwners> helper_socket_owners(const std::unordered_set<std::uint64_t>& wanted,
                                                 OwnerReading kind);
// A process's executable link, and whether the file it runs is unlinked.
struct ExeLink {
    std::string path;
    bool unlinked = false;
};
// The outer optional: whether the helper answered; the inner: the link.
std::optional<std::optional<ExeLink>> helper_exe_path(std::uint32_t pid);
// The identity of the file process `pid` runs (procfs::exe_identity), asked the same way.
std::optional<std::optional<platform::FileIdentity>> helper_exe_identity(std::uint32_t pid);

}  // namespace skd::privileged
