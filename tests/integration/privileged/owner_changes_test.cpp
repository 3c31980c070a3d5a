// Owners of real sockets while real processes hand them on, read as the
// connection build reads them (the UDP table with owners, one reading a refresh,
// refreshes at the publisher's pace), in this process and through the capture
// helper: after each change the right live owner (or none) is named within two
// refreshes. The sockets are made in child processes only: this process, older
// than all of them, must hold none.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "analysis/process.h"
#include "app/publishers.h"
#include "capture/os_tables.h"
#include "privileged/helper_client.h"
#include "privileged/protocol.h"
#include "support/pass_descriptor.h"
#include "support/scratch_dir.h"

namespace skd {
namespace {

namespace fs = std::filesystem;

// A pipe whose reader waits until the test closes the write end.
struct Gate {
    int read = -1;
    int write = -1;
};

void wait_for(const Gate& gate) {
    char byte = 0;
    while (::read(gate.read, &byte, 1) > 0) {
    }
}

int udp_socket() {  // inherited across exec on purpose
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? fd : -1;
}

std::uint16_t port_of(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

int receive_descriptor(int over) {
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(over, &message, 0) != 1) return -1;
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    int fd = -1;
    if (rights && rights->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(rights), sizeof fd);
    return fd;
}

// The processes of one case, forked from here (and from them). Each tells its
// role and PID, the socket's maker also the port, over one pipe. Ending the
// scene opens every gate, which ends every process left.
class Scene {
public:
    Scene() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) == 0) m_told = {ends[0], ends[1]};
        if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends) == 0) m_passage = {ends[0], ends[1]};
    }
    ~Scene() {
        // Every process waits on a gate (or on its children): opened, they all end.
        for (Gate& gate : m_gates) open(gate);
        for (pid_t pid : m_children) waitpid(pid, nullptr, 0);
        for (int fd : {m_told.read, m_told.write, m_passage.read, m_passage.write}) close(fd);
        for (Gate& gate : m_gates) close(gate.read);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    Gate& gate() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        return m_gates.emplace_back(Gate{ends[0], ends[1]});
    }
    void open(Gate& gate) {
        if (gate.write >= 0) close(gate.write);
        gate.write = -1;
    }

    // Runs `body` in a new process, a child of the calling one, which tells `role` and its PID first.
    pid_t fork_process(char role, const std::function<void()>& body) {
        const pid_t pid = fork();
        if (pid == 0) {
            for (Gate& gate : m_gates) open(gate);  // only the test opens them
            tell(role, static_cast<std::uint32_t>(getpid()));
            body();
            _exit(0);
        }
        if (pid > 0) m_children.push_back(pid);
        return pid;
    }
    // In a process of the scene.
    void tell(char role, std::uint32_t value) {
        char record[5] = {role};
        std::memcpy(record + 1, &value, sizeof value);
        (void)!::write(m_told.write, record, sizeof record);
    }
    // Here: what was told for `role` ('O': the port), waiting for it.
    std::uint32_t told(char role) {
        for (;;) {
            for (const auto& [r, value] : m_told_values)
                if (r == role) return value;
            char record[5];
            if (::read(m_told.read, record, sizeof record) != sizeof record) return 0;
            std::uint32_t value = 0;
            std::memcpy(&value, record + 1, sizeof value);
            m_told_values.emplace_back(record[0], value);
        }
    }
    void reap(char role) {
        const auto pid = static_cast<pid_t>(told(role));
        waitpid(pid, nullptr, 0);
        std::erase(m_children, pid);
    }
    const Gate& passage() const { return m_passage; }

private:
    Gate m_told;
    Gate m_passage;            // a Unix datagram pair: read end, write end
    std::deque<Gate> m_gates;  // cases keep references to their gates
    std::vector<pid_t> m_children;
    std::vector<std::pair<char, std::uint32_t>> m_told_values;
};

// The socket's maker: opens it and tells its port.
int make_socket(Scene& scene) {
    const int fd = udp_socket();
    scene.tell('O', port_of(fd));
    return fd;
}

// Runs `program`, a copy of cat, with the socket inherited (exec keeps it open)
// and `until` as its input: it ends once the gate opens.
[[noreturn]] void run_with_socket(const fs::path& program, const Gate& until) {
    const std::string path = program.string();
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    dup2(until.read, STDIN_FILENO);
    execv(path.c_str(), argv);
    _exit(127);
}

// Waits (10 s at most) until process `pid` runs `program`.
bool runs(std::uint32_t pid, const fs::path& program) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::error_code error;
    while (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) != program)
        if (std::chrono::steady_clock::now() > until) return false;
    return true;
}

// One case: makes its processes, then (after the socket was read once) changes
// what holds the socket; the role that owns it then, and the name it must show.
struct Play {
    Play(std::function<void()> change, char owner, std::optional<std::string> name = std::nullopt)
        : change(std::move(change)), owner(owner), name(std::move(name)) {}
    std::function<void()> change;
    char owner;
    std::optional<std::string> name;
    bool in_flight_before = false;  // until the change, no process holds it
};

struct Case {
    const char* name;
    std::function<Play(Scene&, const fs::path& scratch)> play;
};

const Case kCases[] = {
    {"a child inherits it, then ends: the parent",
     [](Scene& scene, const fs::path&) {
         Gate& child_ends = scene.gate();
         Gate& end = scene.gate();
         scene.fork_process('A', [&] {
             make_socket(scene);
             const pid_t child = scene.fork_process('B', [&] { wait_for(child_ends); });
             waitpid(child, nullptr, 0);
             wait_for(end);
         });
         return Play{[&] { scene.open(child_ends); }, 'A'};
     }},
    {"the parent daemonises: the child",
     [](Scene& scene, const fs::path&) {
         Gate& parent_ends = scene.gate();
         Gate& end = scene.gate();
         scene.fork_process('A', [&] {
             make_socket(scene);
             scene.fork_process('B', [&] { wait_for(end); });
             wait_for(parent_ends);
         });
         scene.told('B');
         return Play{[&] {
                         scene.open(parent_ends);
                         scene.reap('A');
                     },
                     'B'};
     }},
    {"passed over a Unix socket: the receiver",
     [](Scene& scene, const fs::path&) {
         Gate& send = scene.gate();
         Gate& end = scene.gate();
         scene.fork_process('B', [&] {
             (void)receive_descriptor(scene.passage().read);
             wait_for(end);
         });
         scene.fork_process('A', [&] {
             const int fd = make_socket(scene);
             wait_for(send);
             test::send_descriptor(scene.passage().write, fd);
             close(fd);
             wait_for(end);
         });
         return Play{[&] { scene.open(send); }, 'B'};
     }},
    {"in flight during a pass, then taken: the taker",
     [](Scene& scene, const fs::path&) {
         Gate& take = scene.gate();
         Gate& end = scene.gate();
         scene.fork_process('A', [&] {
             const int fd = make_socket(scene);
             test::send_descriptor(scene.passage().write, fd);
             close(fd);
             wait_for(end);
         });
         scene.fork_process('B', [&] {
             wait_for(take);
             (void)receive_descriptor(scene.passage().read);
             wait_for(end);
         });
         Play play{[&] { scene.open(take); }, 'B'};
         play.in_flight_before = true;
         return play;
     }},
    {"the owner ends and its PID is reused: the other holder",
     [](Scene& scene, const fs::path&) {
         Gate& parent_ends = scene.gate();
         Gate& end = scene.gate();
         scene.fork_process('A', [&] {
             make_socket(scene);
             scene.fork_process('B', [&] { wait_for(end); });
             wait_for(parent_ends);
         });
         scene.told('B');
         return Play{[&] {
                         const std::uint32_t reused = scene.told('A');
                         scene.open(parent_ends);
                         scene.reap('A');
                         // Hands the PID out again (root only; elsewhere the next PID will do).
                         if (FILE* last = fopen("/proc/sys/kernel/ns_last_pid", "w")) {
                             fprintf(last, "%u", reused - 1);
                             fclose(last);
                         }
                         scene.fork_process('C', [&] { wait_for(end); });
                         scene.told('C');
                     },
                     'B'};
     }},
    {"an unsigned program and the packaged program it started: the first",
     [](Scene& scene, const fs::path&) {
         Gate& end = scene.gate();
         scene.fork_process('A', [&] {
             make_socket(scene);
             scene.fork_process('B', [&] { run_with_socket("/usr/bin/cat", end); });
             wait_for(end);
         });
         scene.told('B');
         return Play{[] {}, 'A'};
     }},
    {"a program really named \"x (deleted)\": that name",
     [](Scene& scene, const fs::path& scratch) {
         const fs::path program = scratch / "x (deleted)";
         fs::copy_file("/usr/bin/cat", program);
         Gate& end = scene.gate();
         scene.fork_process('A', [&] {
             make_socket(scene);
             run_with_socket(program, end);
         });
         runs(scene.told('A'), program);
         return Play{[] {}, 'A', "x (deleted)"};
     }},
    {"a program whose file was deleted: its name without the mark",
     [](Scene& scene, const fs::path& scratch) {
         const fs::path program = scratch / "gone";
         fs::copy_file("/usr/bin/cat", program);
         Gate& end = scene.gate();
         scene.fork_process('A', [&] {
             make_socket(scene);
             run_with_socket(program, end);
         });
         if (runs(scene.told('A'), program)) fs::remove(program);
         return Play{[] {}, 'A', "gone"};
     }},
};

std::uint32_t owner_of_port(std::uint16_t port) {
    const auto owners = udp_port_owners();
    const auto it = owners.find(port);
    return it == owners.end() ? 0 : it->second;
}

// Each test runs twice: owners read by this process, and through the capture helper.
enum class Reader { InProcess, Helper };

class OwnerChanges : public testing::TestWithParam<Reader> {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "forces a PID's reuse and reads every process's descriptors; run as root";
        if (GetParam() == Reader::Helper)
            privileged::use_capture_helper(std::string(SKD_BINARY_DIR) + "/" + helper::kHelperFileName);
    }
    void TearDown() override { privileged::use_capture_helper(std::nullopt); }
};

// Refreshes come at the publisher's pace: the pause between them is what a
// search that waits for a process to take a socket has.
TEST_P(OwnerChanges, TheRightLiveOwnerIsNamedWithinTwoRefreshes) {
    for (const Case& c : kCases) {
        test::ScratchDir scratch;
        Scene scene;
        Play play = c.play(scene, scratch.path());
        const auto port = static_cast<std::uint16_t>(scene.told('O'));
        ASSERT_NE(port, 0) << c.name;
        std::uint32_t seen = owner_of_port(port);
        if (play.in_flight_before) {
            std::this_thread::sleep_for(kConnectionPause);
            seen = owner_of_port(port);
            EXPECT_EQ(seen, kOwnerNotYetKnown) << c.name << ": held by no process yet";
        }
        play.change();
        const std::uint32_t owner = scene.told(play.owner);
        int refreshes = 1;
        for (seen = owner_of_port(port); seen != owner && refreshes < 2; ++refreshes) {
            std::this_thread::sleep_for(kConnectionPause);
            seen = owner_of_port(port);
        }
        EXPECT_EQ(seen, owner) << c.name << " (" << refreshes << " refreshes)";
        if (play.name) {
            const auto info = process_info(owner);
            EXPECT_EQ(info ? info->name : "", *play.name) << c.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, OwnerChanges, testing::Values(Reader::InProcess, Reader::Helper),
                         [](const testing::TestParamInfo<Reader>& info) {
                             return info.param == Reader::Helper ? "Helper" : "InProcess";
                         });

}  // namespace
}  // namespace skd
