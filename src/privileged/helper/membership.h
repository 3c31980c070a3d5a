#pragma once
// Who may use the helper: root and the members of its file's group as the
// group database has them at this start. The file's mode alone lets in anyone
// the kernel counts in the group, and the kernel counts the groups of the
// login: a member removed since would keep capturing until she logs out.
namespace skd::helper {

// Whether this process's real user is root, or has the group of the file this
// process runs as their primary group, or is listed among its members.
bool started_by_member();

}  // namespace skd::helper
