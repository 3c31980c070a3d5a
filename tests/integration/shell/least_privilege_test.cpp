// The installed program as an ordinary user: the install step grants the
// capture rights to the capture helper alone, which only members of its group
// may run, so code that the user slips into the GTK program (a module named in
// GTK_MODULES) runs without them, while a member still captures and learns
// other users' socket owners through the helper. Outside the group the helper
// cannot be started, and the capture command says why.
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "capture/capture_thread.h"
#include "capture/os_tables.h"
#include "commands/handlers.h"
#include "integration/shell/desktop_session.h"
#include "integration/shell/throwaway_user.h"
#include "integration/shell/x_probe.h"
#include "platform/process_facts.h"
#include "privileged/helper_client.h"
#include "support/flow_keys.h"

namespace skd::test {
namespace {

constexpr auto kDeadline = 120s;
constexpr const char* kGroup = "skelvardune";
// cap_dac_read_search (2), cap_net_raw (13), cap_sys_ptrace (19)
constexpr const char* kHelperRights = "\t0000000000082004";
constexpr const char* kNoRights = "\t0000000000000000";

std::string field_of(const std::string& status, const std::string& field) {
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(field + ":", 0) == 0) return line.substr(field.size() + 1);
    return "";
}

// One read of /proc/PID/status: its name and rights are of the same moment, so a
// process seen between its spawn and its exec is seen whole on either side.
std::string status_of(pid_t pid) { return read_file("/proc/" + std::to_string(pid) + "/status"); }

std::string status_field(pid_t pid, const std::string& field) { return field_of(status_of(pid), field); }

// Children of every thread: a thread that starts a process is its parent.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream file(task.path() / "children");
        pid_t child = 0;
        while (file >> child) children.push_back(child);
    }
    return children;
}

std::string exe_of(pid_t pid) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

std::string environment_of(pid_t pid) { return read_file("/proc/" + std::to_string(pid) + "/environ"); }

// Drops this (forked) process to the user, as a member of the capture group by
// her login's groups or not.
bool become(const ThrowawayUser& user, bool member) {
    const group* capture = getgrnam(kGroup);
    if (member && !capture) return false;
    return member ? user.become({capture->gr_gid}) : user.become();
}

// The user's GTK module: every process that loads it writes its own PID and
// CapEff line ("PID CapEff:\tHEX"), so the test knows which processes ran it.
std::filesystem::path build_module(const std::filesystem::path& dir, const std::filesystem::path& record) {
    std::ofstream(dir / "capmod.c")
        << "#include <stdio.h>\n#include <string.h>\n#include <unistd.h>\n"
           "__attribute__((constructor)) static void record(void) {\n"
           "  FILE* in = fopen(\"/proc/self/status\", \"r\");\n"
           "  FILE* out = fopen(\""
        << record.string()
        << "\", \"a\");\n"
           "  char line[256];\n"
           "  while (in && out && fgets(line, sizeof line, in))\n"
           "    if (strncmp(line, \"CapEff:\", 7) == 0) fprintf(out, \"%d %s\", (int)getpid(), line);\n"
           "  if (in) fclose(in);\n  if (out) fclose(out);\n}\n"
           "void gtk_module_init(int* argc, char*** argv) { (void)argc; (void)argv; }\n";
    capture_output(
        {"cc", "-shared", "-fPIC", "-o", (dir / "capmod.so").string(), (dir / "capmod.c").string()}, {});
    return dir / "capmod.so";
}

std::uint16_t bound_udp_port(int fd) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0)
        return 0;
    return ntohs(at.sin_port);
}

// As the user: neither capture nor another user's process facts in this
// process; through the helper, the owner of root's socket on `root_port`, the
// path of root's executable, and a counted loopback datagram.
[[noreturn]] void work_as(const ThrowawayUser& user, const std::filesystem::path& helper, int root_socket,
                          std::uint16_t root_port) {
    close(root_socket);  // the parent alone holds it now
    const auto parent = static_cast<std::uint32_t>(getppid());
    const std::string parent_exe = std::filesystem::read_symlink("/proc/self/exe").string();
    if (!become(user, true)) std::_Exit(2);
    if (libpcap_opener()("lo", false)) std::_Exit(3);
    // Without the helper root's socket has no owner this process can name.
    const std::uint32_t unnamed = udp_port_owners()[root_port];
    if ((unnamed != 0 && unnamed != kOwnerNotYetKnown) || platform::query_process(parent)->exe_path)
        std::_Exit(7);
    privileged::use_capture_helper(helper);
    if (udp_port_owners()[root_port] != parent) std::_Exit(8);
    if (platform::query_process(parent)->exe_path != parent_exe) std::_Exit(9);

    auto state = create_app_state();
    AppHandle app;
    app.managed_state = state;
    if (!start_capture("lo", false, *state, app)) std::_Exit(4);
    int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const std::uint16_t port = bound_udp_port(receiver);
    if (port == 0) std::_Exit(5);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Sent again until seen: the capture opens a moment after the command answered.
    bool counted = wait_until(
        [&] {
            sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            for (const auto& [key, counters] : test::flows_by_text(*state))
                if (key.starts_with("127.0.0.1:" + std::to_string(port) + "->")) return counters.in > 0;
            return false;
        },
        20s);
    std::_Exit(counted ? 0 : 6);
}

// Outside the group: the helper does not start, and start_capture names the group.
[[noreturn]] void refused_as(const ThrowawayUser& user, const std::filesystem::path& helper) {
    if (!become(user, false)) std::_Exit(2);
    auto started = privileged::start_helper(helper);
    if (started || started.error().find("Permission denied") == std::string::npos) std::_Exit(3);
    privileged::choose_capture_helper(helper);
    if (privileged::capture_helper()) std::_Exit(4);
    auto state = create_app_state();
    AppHandle app;
    app.managed_state = state;
    auto answer = start_capture("lo", false, *state, app);
    if (answer) std::_Exit(5);
    std::printf("%s", answer.error().c_str());
    std::fflush(stdout);
    std::_Exit(state->capturing.copy() ? 6 : 0);
}

TEST(LeastPrivilege, AUsersGtkModuleGetsNoRightsWhileTheHelperStillCapturesAndNamesOwners) {
    if (geteuid() != 0) GTEST_SKIP() << "granting file capabilities and making a user needs root";
    ThrowawayUser user("skdlp");
    ASSERT_TRUE(user.exists());
    DesktopSession session;
    ASSERT_EQ(session.failure(), "");

    // The install prefix, readable by the user, removed however the test ends.
    char prefix_template[] = "/tmp/skd-prefix-XXXXXX";
    const std::filesystem::path prefix = ::mkdtemp(prefix_template);
    ::chmod(prefix.c_str(), 0755);
    std::unique_ptr<const std::filesystem::path, void (*)(const std::filesystem::path*)> remove_prefix(
        &prefix, [](const std::filesystem::path* p) { std::filesystem::remove_all(*p); });
    std::string installed =
        capture_output({"bash", std::string(SKD_SOURCE_DIR) + "/scripts/install.sh", "--user", user.name(),
                        "--built", SKD_BINARY_DIR, prefix.string()},
                       {});
    const auto helper = prefix / "bin" / "skelvardune-helper";
    EXPECT_NE(installed.find(helper.string() + " cap_dac_read_search,cap_net_raw,cap_sys_ptrace=ep"),
              std::string::npos)
        << installed;
    EXPECT_EQ(capture_output({"getcap", (prefix / "bin" / "skelvardune").string()}, {}), "");
    EXPECT_EQ(capture_output({"stat", "-c", "%U:%G %a", helper.string()}, {}),
              std::string("root:") + kGroup + " 750\n");
    EXPECT_TRUE(user.listed_in(kGroup));

    const auto record = session.dir() / "capeff.txt";
    const auto module = build_module(session.dir(), record);
    capture_output({"chown", "-R", user.name() + ":" + user.name(), session.dir().string()}, {});
    ::chmod(session.dir().c_str(), 0755);

    Env env = session.env();
    env["GTK_MODULES"] = module.string();
    // A home of the user's own: the web view's sandbox binds files from it (~/.Xauthority).
    env["HOME"] = session.dir().string();
    // The checkout may sit in a folder the user cannot read: the sanitizers'
    // suppressions go with a copy the user can read.
    if (const char* ubsan = std::getenv("UBSAN_OPTIONS");
        ubsan && std::string(ubsan).starts_with("suppressions=")) {
        std::string options = ubsan;
        const auto end = options.find(':');
        const std::filesystem::path copy = session.dir() / "ubsan.supp";
        std::filesystem::copy_file(options.substr(13, end - 13), copy,
                                   std::filesystem::copy_options::overwrite_existing);
        ::chmod(copy.c_str(), 0644);
        env["UBSAN_OPTIONS"] =
            "suppressions=" + copy.string() + (end == std::string::npos ? "" : options.substr(end));
    }
    ChildProcess app({"setpriv", "--reuid", user.name(), "--regid", user.name(), "--init-groups",
                      (prefix / "bin" / "skelvardune").string()},
                     env, session.dir() / "app.out", session.dir() / "app.err");
    auto window = wait_main_window(session.env());
    ASSERT_TRUE(window) << read_file(session.dir() / "app.err");
    EXPECT_EQ(status_field(app.pid(), "CapEff"), kNoRights);
    // Loaded with GTK, before the window: the program ran it, and every process
    // that ran it had no rights, by its own report.
    std::istringstream lines(read_file(record));
    bool program_ran_it = false;
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        ASSERT_NE(space, std::string::npos) << line;
        program_ran_it |= line.substr(0, space) == std::to_string(app.pid());
        EXPECT_EQ(line.substr(space + 1), std::string("CapEff:") + kNoRights) << line;
    }
    EXPECT_TRUE(program_ran_it) << read_file(record);

    // The first connection build asks the helper for socket owners; it alone holds
    // the rights, with nothing of the user's environment. The page's capture
    // starts a helper of its own, and a helper that did not answer in time is
    // replaced, so there may be more than one.
    pid_t started = 0;
    ASSERT_TRUE(wait_until(
        [&] {
            // Its environment shows once its exec has finished setting it up.
            for (pid_t child : children_of(app.pid()))
                if (exe_of(child) == helper.string() && !environment_of(child).empty()) started = child;
            return started != 0;
        },
        kDeadline))
        << read_file(session.dir() / "app.err");
    EXPECT_EQ(status_field(started, "CapEff"), kHelperRights);
    EXPECT_EQ(environment_of(started), std::string("LC_ALL=C\0", 9));
    // The kernel names a process after the file it runs, cut to 15 characters.
    const std::string helper_name = std::string(helper.filename()).substr(0, 15);
    for (pid_t child : children_of(app.pid())) {
        const std::string status = status_of(child);
        if (status.empty()) continue;  // ended since the list was read
        const bool is_helper = field_of(status, "Name") == "\t" + helper_name;
        EXPECT_EQ(field_of(status, "CapEff"), is_helper ? kHelperRights : kNoRights) << status;
    }

    int root_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const std::uint16_t root_port = bound_udp_port(root_socket);
    ASSERT_NE(root_port, 0);
    ChildProcess capture([&] { work_as(user, helper, root_socket, root_port); }, {},
                         session.dir() / "capture.out", session.dir() / "capture.err");
    EXPECT_EQ(capture.wait_exit(kDeadline), 0) << read_file(session.dir() / "capture.err");
    ChildProcess refused([&] { refused_as(user, helper); }, {}, session.dir() / "refused.out",
                         session.dir() / "refused.err");
    EXPECT_EQ(refused.wait_exit(kDeadline), 0) << read_file(session.dir() / "refused.err");
    EXPECT_EQ(read_file(session.dir() / "refused.out"),
              std::string("Capture needs membership of group ") + kGroup +
                  " (ask an administrator to add you, then log in again)");
    close(root_socket);
    app.terminate();
    app.wait_exit(kDeadline);
}

}  // namespace
}  // namespace skd::test
