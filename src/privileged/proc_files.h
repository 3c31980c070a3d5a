#pragma once
// Readers of /proc files and of the socket descriptors that processes hold in
// /proc/PID/fd: what the capture helper reads for the program.
#include <dirent.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/file_identity.h"

namespace skd::privileged::procfs {

// The whole content of a file, read to its end (/proc files report size 0).
// Nothing on failure, with errno's value in `error`.
std::optional<std::string> read_whole_file(const char* path, int& error);

// The target of a symbolic link; nothing on failure, with errno set.
std::optional<std::string> read_link(const std::string& path);

// The identity of the file that process `pid` runs, from a stat of its
// executable link: the kernel's own file, whatever path it is reached by in this
// mount namespace. Nothing on failure, with errno set.
std::optional<platform::FileIdentity> exe_identity(std::uint32_t pid);

// Whether the file a process runs is unlinked (link count 0), by fstat of its
// executable link `exe_link` (/proc/PID/exe); nothing when it cannot be opened.
// The kernel marks such a link " (deleted)", but a file may be named so too.
std::optional<bool> image_unlinked(const std::string& exe_link);

// Calls `seen` with the inode of every socket that process `pid` holds a
// descriptor for, `proc_dir` being an open /proc; nothing when its descriptors
// cannot be read (it ended, or belongs to another user and rights are lacking).
void for_each_socket_of(int proc_dir, std::uint32_t pid, const std::function<void(std::uint64_t)>& seen);

// What /proc/PID/stat tells of who a process is: its parent, and when it started
// (clock ticks after boot), which tells it from a later process given the same PID.
struct ProcessStart {
    std::uint32_t parent = 0;
    std::uint64_t start = 0;
};
// `prefix` goes before the PID in the path, relative to `proc_dir`.
std::optional<ProcessStart> read_process_start(int proc_dir, std::uint32_t pid, const char* prefix = "");
// The same under /proc.
std::optional<ProcessStart> read_process_start(std::uint32_t pid);

// Reads process `pid`'s descriptors from number `from` on, handing each socket's
// inode and descriptor number to `seen`, and asks `over` every few dozen
// descriptors whether to stop. The descriptor number to go on from when it
// stopped early; nothing when it read them all or could not read them.
std::optional<int> read_sockets_of(int proc_dir, std::uint32_t pid, int from,
                                   const std::function<bool()>& over,
                                   const std::function<void(std::uint64_t inode, int fd)>& seen);

// Whether descriptor `fd` in the open fd folder `fd_dir` is socket `inode`: one link read.
bool holds_socket(int fd_dir, int fd, std::uint64_t inode);

// How many descriptors process `pid` holds, as the size of its fd folder tells
// (Linux 6.2 on; 0 before, and for a process that ended).
std::size_t descriptor_count(int proc_dir, std::uint32_t pid);

// The PIDs of the process folders of the open `proc`, in directory order.
std::vector<std::uint32_t> list_pids(DIR* proc);

// Socket inode -> PID of the first process under `proc_root` (in directory
// order, ascending PIDs on Linux) holding a descriptor for it; only the inodes
// in `wanted` are looked for. Processes whose descriptors cannot be read are
// passed over, so their sockets stay without owner.
std::unordered_map<std::uint64_t, std::uint32_t> socket_owners(
    const std::unordered_set<std::uint64_t>& wanted, const char* proc_root = "/proc");

// The same for sockets just opened, looked for where they are likely: first in
// the processes `first` (those that held sockets before), then in the others
// newest first (highest PID first). A socket that two processes hold is named
// after the first one looked at.
std::unordered_map<std::uint64_t, std::uint32_t> socket_owners_searching(
    const std::unordered_set<std::uint64_t>& wanted, const std::vector<std::uint32_t>& first,
    const char* proc_root = "/proc");

}  // namespace skd::privileged::procfs
