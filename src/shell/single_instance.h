#pragma once
// One running instance per user session. The first process holds an exclusive
// lock on "<identifier>.lock" in the user's runtime folder and listens on the
// Unix socket "<identifier>.sock" beside it; a later process finds the lock
// taken, hands its argument list and working directory over through the socket
// and learns that it must end. The kernel drops the lock of a crashed process,
// so a socket file it left behind never blocks the next start.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace skd {

struct InstanceMessage {
    std::vector<std::string> args;
    std::string cwd;
};

// The first instance's listener; ends its thread when destroyed.
class InstanceServer {
public:
    InstanceServer(int lock_fd, int listen_fd);
    ~InstanceServer();
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

    // Starts the listening thread; `on_message` runs on that thread.
    void start(std::function<void(InstanceMessage)> on_message);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

struct InstanceClaim {
    std::unique_ptr<InstanceServer> server;  // empty: handed over to the running instance
    bool handed_over() const { return server == nullptr; }
};

// Claims the instance or hands `message` to the running one. Fails when the
// runtime folder is missing or the running instance does not answer in time.
Result<InstanceClaim> claim_single_instance(
    const std::filesystem::path& runtime_dir, const std::string& identifier, const InstanceMessage& message,
    std::chrono::milliseconds answer_deadline = std::chrono::seconds(5));

}  // namespace skd
