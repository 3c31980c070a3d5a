#pragma once
// Whole-file reads and writes. A write puts the bytes into a temporary file in
// the same folder, which then replaces the target by rename: a failure never
// leaves a truncated file under the target name, and readers see either the old
// or the new contents.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace skd::platform {

// Display text of an OS error code: the system's message, " (os error N)".
std::string os_error_text(int code);

// The whole contents of `file`; nothing when it does not exist.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& file);

// The whole contents of one of the program's own data files; nothing when it
// does not exist. Only a regular file of at most `max_bytes` is read: a link,
// pipe, device or folder in its place, or a longer file, fails at once like a
// damaged file (the program writes none of those; a pipe would hold the reader
// and /dev/zero fill its memory).
Result<std::optional<std::string>> read_data_file(const std::filesystem::path& file, std::size_t max_bytes);

// `mode` is the permission of a newly created file before the process umask
// applies (0666 for ordinary files, 0600 for private ones).
Result<std::monostate> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                             unsigned mode = 0666);

}  // namespace skd::platform
