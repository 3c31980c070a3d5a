// The file hash reads with the user's own rights, also when the program holds
// cap_dac_read_search (as the installed program does for a desktop user): a
// child of this test takes the rights of the user "nobody" plus that one
// capability, and hashes files and links of several owners, links to folders
// on the way included. Needs root to change users.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "intel/virustotal.h"
#include "support/scratch_dir.h"

namespace skd {
namespace {

constexpr uid_t kNobody = 65534;
constexpr uid_t kSomeoneElse = 12345;

bool take_nobody_with_read_search() {
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0) return false;
    if (prctl(PR_SET_KEEPCAPS, 1) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    data[0].effective = data[0].permitted = 1u << CAP_DAC_READ_SEARCH;
    return syscall(SYS_capset, &header, data) == 0;
}

TEST(HashFileRights, ReadsOnlyWhatTheUserMayReadAndFollowsOnlyTrustedLinksAnywhereOnThePath) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to take another user's rights";
    test::ScratchDir dir;
    namespace fs = std::filesystem;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    std::ofstream(dir / "secret.bin") << "root only";
    fs::permissions(dir / "secret.bin", fs::perms::owner_read | fs::perms::owner_write);
    std::ofstream(dir / "open.bin") << "anyone";
    fs::permissions(dir / "open.bin", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read);
    struct Link {
        const char* name;
        uid_t owner;
    };
    // Links to the file, and to its folder for a folder name on the way.
    for (const Link& link :
         {Link{"root-link", 0}, Link{"own-link", kNobody}, Link{"other-link", kSomeoneElse}}) {
        fs::create_symlink(dir / "open.bin", dir / link.name);
        ASSERT_EQ(lchown((dir / link.name).c_str(), link.owner, link.owner), 0);
        const auto folder_link = dir / (std::string(link.name) + "-folder");
        fs::create_symlink(dir.path(), folder_link);
        ASSERT_EQ(lchown(folder_link.c_str(), link.owner, link.owner), 0);
    }
    struct Case {
        const char* name;
        bool hashed;
    };
    const Case cases[] = {
        {"secret.bin", false},
        {"open.bin", true},
        {"root-link", true},
        {"own-link", true},
        {"other-link", false},
        {"root-link-folder/open.bin", true},
        {"own-link-folder/own-link", true},
        {"other-link-folder/open.bin", false},
        {"own-link-folder/other-link-folder/open.bin", false},
        {"other-link-folder/../open.bin", false},
    };

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!take_nobody_with_read_search()) _exit(100);
        // The capability does let the program open the secret file itself.
        int fd = open((dir / "secret.bin").c_str(), O_RDONLY);
        if (fd < 0) _exit(101);
        close(fd);
        int failed = 0;
        for (int i = 0; i < static_cast<int>(std::size(cases)); ++i)
            if (hash_file((dir / cases[i].name).string()).has_value() != cases[i].hashed) failed |= 1 << i;
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    ASSERT_NE(code, 100) << "could not take the rights of nobody";
    ASSERT_NE(code, 101) << "cap_dac_read_search did not take effect";
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i)
        EXPECT_EQ(code & (1 << i), 0) << cases[i].name << (cases[i].hashed ? " not hashed" : " hashed");
}

}  // namespace
}  // namespace skd
