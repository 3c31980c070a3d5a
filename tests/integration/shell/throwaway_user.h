#pragma once
// Users and groups made for one test alone and removed after it, however the
// test ends. Their names carry the test process's PID: tests of other runs on
// the machine make their own.
#include <sys/types.h>

#include <string>
#include <vector>

namespace skd::test {

class ThrowawayUser {
public:
    // "<prefix><pid>": a system user without a home, with a group of its own name.
    explicit ThrowawayUser(const std::string& prefix);
    // userdel refuses while the user's processes (the web view's, the helper)
    // are still ending after the program.
    ~ThrowawayUser();
    ThrowawayUser(const ThrowawayUser&) = delete;
    ThrowawayUser& operator=(const ThrowawayUser&) = delete;

    bool exists() const { return m_uid != 0; }
    const std::string& name() const { return m_name; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }
    // Drops this (forked) process to the user, its primary group `primary` (0:
    // its own) and its login's groups `groups` (none: its own group alone);
    // root's capabilities go with the switch.
    bool become(const std::vector<gid_t>& groups = {}, gid_t primary = 0) const;
    // Whether the group database lists the user among the members of `group`.
    bool listed_in(const std::string& group) const;

private:
    std::string m_name;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

class ThrowawayGroup {
public:
    explicit ThrowawayGroup(const std::string& prefix);
    ~ThrowawayGroup();
    ThrowawayGroup(const ThrowawayGroup&) = delete;
    ThrowawayGroup& operator=(const ThrowawayGroup&) = delete;

    bool exists() const { return m_gid != 0; }
    const std::string& name() const { return m_name; }
    gid_t gid() const { return m_gid; }

private:
    std::string m_name;
    gid_t m_gid = 0;
};

}  // namespace skd::test
