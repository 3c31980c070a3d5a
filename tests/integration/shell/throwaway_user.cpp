/*
 * Makes accounts by running the system's user and group tools, then reads the ids back from the
 * databases. The tools' own results are not looked at here: a creation that failed leaves the id
 * at 0, which exists() reports as false.
 */
#include "integration/shell/throwaway_user.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "integration/shell/child_process.h"

namespace skd::test {

ThrowawayUser::ThrowawayUser(const std::string& prefix) : m_name(prefix + std::to_string(getpid())) {
    // Clears a namesake left by an earlier process that had the same PID; normally there is none
    // and the command just fails.
    capture_output({"userdel", m_name}, {});
    capture_output(
        {"useradd", "--system", "--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin", m_name},
        {});
    if (const passwd* entry = getpwnam(m_name.c_str())) {
        m_uid = entry->pw_uid;
        m_gid = entry->pw_gid;
    }
}

ThrowawayUser::~ThrowawayUser() {
    wait_until([&] { return ChildProcess({"userdel", m_name}, {}).wait_exit(10s) == 0; }, 30s);
    // userdel leaves the user's own group when a test made another group her primary one.
    capture_output({"groupdel", m_name}, {});
}

bool ThrowawayUser::become(const std::vector<gid_t>& groups, gid_t primary) const {
    const gid_t own[] = {m_gid};
    const bool grouped =
        groups.empty() ? setgroups(1, own) == 0 : setgroups(groups.size(), groups.data()) == 0;
    // The user id goes last: once root is given up, the process may no longer set its groups.
    return grouped && setgid(primary ? primary : m_gid) == 0 && setuid(m_uid) == 0;
}

bool ThrowawayUser::listed_in(const std::string& group_name) const {
    // gr_mem holds only listed members; a user who has the group merely as primary is not found.
    // An unknown group gives false.
    const group* entry = getgrnam(group_name.c_str());
    for (char** member = entry ? entry->gr_mem : nullptr; member && *member; ++member)
        if (m_name == *member) return true;
    return false;
}

ThrowawayGroup::ThrowawayGroup(const std::string& prefix) : m_name(prefix + std::to_string(getpid())) {
    capture_output({"groupdel", m_name}, {});
    capture_output({"groupadd", "--system", m_name}, {});
    if (const group* entry = getgrnam(m_name.c_str())) m_gid = entry->gr_gid;
}

ThrowawayGroup::~ThrowawayGroup() { capture_output({"groupdel", m_name}, {}); }

}  // namespace skd::test
