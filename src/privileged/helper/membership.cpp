#include "privileged/helper/membership.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace skd::helper {
namespace {

bool is_member(uid_t user, gid_t file_group) {
    if (user == 0) return true;
    const passwd* account = getpwuid(user);
    if (!account) return false;
    if (account->pw_gid == file_group) return true;
    const std::string name = account->pw_name;
    const group* entry = getgrgid(file_group);
    for (char** member = entry ? entry->gr_mem : nullptr; member && *member; ++member)
        if (name == *member) return true;
    return false;
}

}  // namespace

// /proc/self/exe is the file this process runs, whatever path or descriptor
// started it.
bool started_by_member() {
    struct stat file {};
    return stat("/proc/self/exe", &file) == 0 && is_member(getuid(), file.st_gid);
}

}  // namespace skd::helper
