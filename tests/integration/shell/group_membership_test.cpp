// The capture helper asks the group database at each start whether its user
// belongs to its file's group. The file's mode (root:group 0750) goes by the
// groups of her login, which the kernel keeps until she logs out: a member
// removed from the group still starts the helper, and is refused by it from
// her next capture on. A copy of the helper with the installed rights, in a
// group made for the test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "commands/handlers.h"
#include "integration/shell/child_process.h"
#include "integration/shell/throwaway_user.h"
#include "privileged/helper_client.h"
#include "support/scratch_dir.h"

namespace skd::test {
namespace {

constexpr auto kDeadline = 120s;

// As the user, with `group` among her login's groups: the answer of a capture
// on loopback through `helper`, then what a fresh helper answers for root's
// executable path, and why capture is refused, one a line.
[[noreturn]] void capture_as(const ThrowawayUser& user, gid_t group, gid_t primary,
                             const std::filesystem::path& helper) {
    const auto root_process = static_cast<std::uint32_t>(getppid());
    if (!user.become({group}, primary)) std::_Exit(2);
    privileged::use_capture_helper(helper);
    auto state = create_app_state();
    AppHandle app;
    app.managed_state = state;
    auto answer = start_capture("lo", false, *state, app);
    if (answer) stop_capture(*state);
    privileged::use_capture_helper(helper);
    const auto path = privileged::helper_exe_path(root_process);
    std::printf("%s\n%s\n%s\n", answer ? answer.value().c_str() : answer.error().c_str(),
                path ? (*path ? (*path)->path.c_str() : "none") : "no answer",
                privileged::capture_refusal().value_or("may capture").c_str());
    std::fflush(stdout);
    std::_Exit(0);
}

TEST(GroupMembership, TheHelperRefusesAMemberRemovedSinceHerLogin) {
    if (geteuid() != 0) GTEST_SKIP() << "granting file capabilities and making users needs root";
    ThrowawayGroup group("skdt36g");
    ASSERT_TRUE(group.exists());
    ThrowawayUser user("skdt36u");
    ASSERT_TRUE(user.exists());
    ScratchDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const auto helper = dir / "skelvardune-helper";
    std::filesystem::copy_file(std::string(SKD_BINARY_DIR) + "/skelvardune-helper", helper);
    capture_output({"chown", "root:" + group.name(), helper.string()}, {});
    ::chmod(helper.c_str(), 0750);
    capture_output({"setcap", "cap_net_raw,cap_sys_ptrace,cap_dac_read_search+ep", helper.string()}, {});

    const std::string root_exe = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string refusal = "Capture needs membership of group " + group.name() +
                                " (ask an administrator to add you, then log in again)";
    const struct {
        const char* name;
        std::vector<std::string> change;  // to the group database, before the capture
        bool primary;                     // the group is her primary group
        std::string expected;
    } cases[] = {
        {"a listed member",
         {"gpasswd", "-a", user.name(), group.name()},
         false,
         "Capture started on lo\n" + root_exe + "\nmay capture\n"},
        {"a member removed since her login",
         {"gpasswd", "-d", user.name(), group.name()},
         false,
         refusal + "\nno answer\n" + refusal + "\n"},
        {"the group her primary one",
         {"usermod", "-g", group.name(), user.name()},
         true,
         "Capture started on lo\n" + root_exe + "\nmay capture\n"},
    };
    for (const auto& c : cases) {
        capture_output(c.change, {});
        const auto out = dir / "capture.out";
        ChildProcess capture([&] { capture_as(user, group.gid(), c.primary ? group.gid() : 0, helper); }, {},
                             out, dir / "capture.err");
        EXPECT_EQ(capture.wait_exit(kDeadline), 0) << c.name << ": " << read_file(dir / "capture.err");
        EXPECT_EQ(read_file(out), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace skd::test
