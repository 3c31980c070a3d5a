#pragma once
// Who may use the helper: root and the members of its file's group as the
// group database has them at this start. The file's mode alone lets in anyone
// the kernel counts in the group, and the kernel counts the groups of the
// login: a member removed since would keep capturing until she logs out.
#include <sys/types.h>

namespace skd::helper {

// Whether `user` is root, or has `file_group` as their primary group, or is
// listed among its members.
bool is_member(uid_t user, gid_t file_group);

// The same for this process's real user and the group of the file it runs.
bool started_by_member();

}  // namespace skd::helper
