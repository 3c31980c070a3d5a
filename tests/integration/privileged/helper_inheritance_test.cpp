// The capture helper started by someone hostile: with bus addresses that would
// run their script, extra descriptors, and capture requests for every name
// libpcap gives to a source of its own (D-Bus, netfilter, USB, Bluetooth, all
// devices), also where an Ethernet interface carries such a name. Only the
// plain interface opens; the script never runs. Needs root (namespaces, capture).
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
#include <thread>

#include "integration/capture/netns_pair.h"
#include "privileged/protocol.h"
#include "support/scratch_dir.h"

namespace skd::helper {
namespace {

using namespace std::chrono_literals;

const std::string kHelper = std::string(SKD_BINARY_DIR) + "/" + kHelperFileName;

// The helper with `environment`, its channel on descriptor 3 and `extra` left
// open on descriptor 7, in the calling thread's network namespace.
struct Hostile {
    pid_t pid = -1;
    int fd = -1;

    Hostile(const std::vector<std::string>& environment, int extra) {
        int ends[2];
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], kChannelFd);
        posix_spawn_file_actions_adddup2(&actions, extra, 7);
        std::vector<char*> envp;
        for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        char* const argv[] = {const_cast<char*>(kHelper.c_str()), nullptr};
        if (posix_spawn(&pid, kHelper.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        fd = ends[0];
    }
    ~Hostile() {
        close(fd);
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    std::vector<std::string> open_descriptors() const {
        std::vector<std::string> fds;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
            fds.push_back(entry.path().filename().string());
        std::sort(fds.begin(), fds.end());
        return fds;
    }
};

TEST(CaptureHelperInheritance, HostileBusAddressesAndDescriptorsReachNothing) {
    if (!test::has_namespace_rights()) GTEST_SKIP() << "needs root for namespaces and capture";
    test::ScratchDir dir;
    const auto marker = dir / "marker";
    const auto script = dir / "x";
    std::ofstream(script) << "#!/bin/sh\ntouch " << marker.string() << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const std::string address = "unixexec:path=" + script.string();
    const std::vector<std::string> environment = {
        "DBUS_SESSION_BUS_ADDRESS=" + address, "DBUS_SYSTEM_BUS_ADDRESS=" + address,
        "DBUS_STARTER_ADDRESS=" + address, "DBUS_STARTER_BUS_TYPE=session"};

    // Ethernet-type interfaces that carry names libpcap takes for its own sources.
    const std::string prefix = "skdinh" + std::to_string(getpid() % 100000);
    test::NetnsPair net(prefix);
    for (const auto& [name, peer] :
         {std::pair{"dbus-session", "dbus-system"}, std::pair{"nflog", "nfqueue"}}) {
        const std::string add = "ip -n " + prefix + "-a link add " + name + " type veth peer name " + peer;
        ASSERT_EQ(std::system(add.c_str()), 0);
    }
    net.enter_capture_side();
    const int extra = open("/dev/null", O_RDONLY | O_CLOEXEC);

    struct Case {
        const char* adapter;
        bool opens;
    };
    const Case cases[] = {{"dbus-session", false}, {"dbus-system", false}, {"dbus://x", false},
                          {"nflog", false},        {"nfqueue", false},     {"any", false},
                          {"usbmon0", false},      {"bluetooth0", false},  {"lo", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.adapter);
        Hostile helper(environment, extra);
        ASSERT_GT(helper.pid, 0);
        // Any answer comes from past the start-up: what it inherited is gone by then.
        ASSERT_TRUE(send_message(helper.fd, Writer(Message::kExePath).u32(1).data()));
        ASSERT_TRUE(receive_message(helper.fd).has_value());
        EXPECT_EQ(helper.open_descriptors(), (std::vector<std::string>{"0", "1", "2", "3"}));
        ASSERT_TRUE(send_message(helper.fd, Writer(Message::kOpenCapture).u8(0).text(c.adapter).data()));
        auto answer = receive_message(helper.fd);
        ASSERT_TRUE(answer && !answer->empty());
        Reader reader(*answer);
        EXPECT_EQ(message_type(reader), c.opens ? Message::kCaptureOpened : Message::kCaptureFailed);
    }
    close(extra);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace skd::helper
