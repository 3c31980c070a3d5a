#pragma once
// Reading the file behind a process's executable path, for its hash. The path is
// text that the process's owner may have changed since the process started (a
// deleted executable leaves its old path behind), so nothing here follows
// another user's link, waits on a pipe or device, reads past the size the file
// had when opened, or reads what the current user could not read by their own
// rights (the program may hold a right to read every file).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_identity.h"

namespace skd::platform {

// Above any executable met in practice (x86-64's default code model keeps code
// and data of one image within 2 GiB; shipped programs, AppImages included,
// stay far below), so that a file padded with a hole cannot keep a reader busy
// for hours: a larger file is not read at all.
constexpr std::uint64_t kMaxImageBytes = 4ull << 30;

// Receives the file's bytes in order, in chunks.
using ChunkSink = std::function<void(std::string_view chunk)>;

// Reads a regular file that the current user may read. A link anywhere in
// `path`, in a folder name as in the last name, is followed only when it
// belongs to the user or to the system administrator. False, at once, for
// anything else: a missing file, a folder, a pipe, a device, a file the user may
// not read, a file larger than kMaxImageBytes.
bool read_user_file(const std::string& path, const ChunkSink& sink);

// The identity of the file that process `pid` runs: a stat of its executable
// link, which the kernel resolves to the very file the process was started
// from, whatever mount namespace it runs in and whatever its path names now.
// Asked of the capture helper (metadata only) for a process this program may
// not inspect itself. Nothing when neither can tell (the process ended, a
// kernel thread, no rights and no helper).
std::optional<FileIdentity> running_image_identity(std::uint32_t pid);

// Reads the image that process `pid` runs, known by `image` (its
// running_image_identity) and reported at `path`. The current user's own
// process is read through its executable link, so a file deleted or replaced
// after the start still gives what runs. Any other process: the file at `path`
// as read_user_file finds it, and only when it is that very image with the same
// content marks; a file that is another one here (another mount namespace's
// file, an overlay, a file replaced or changed since) is not read at all.
bool read_process_image(std::uint32_t pid, const std::string& path, const FileIdentity& image,
                        const ChunkSink& sink);

}  // namespace skd::platform
