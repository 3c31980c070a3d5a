#include "platform/private_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace skd::platform {
namespace {

bool fail(std::string* error, int code) {
    if (error) *error = std::strerror(code);
    return false;
}

}  // namespace

bool write_private_file(const std::filesystem::path& path, std::string_view bytes, std::string* error) {
    // unlink(2) removes a planted symlink itself, not its target. In a sticky
    // folder it fails for another user's entry; O_EXCL then refuses to reuse that
    // entry and reports it.
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(error, errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int code = n < 0 ? errno : EIO;
            close(fd);
            unlink(path.c_str());
            return fail(error, code);
        }
        written += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0) {
        int code = errno;
        unlink(path.c_str());
        return fail(error, code);
    }
    return true;
}

void remove_file_quietly(const std::filesystem::path& path) { unlink(path.c_str()); }

std::optional<std::filesystem::path> create_private_folder(const std::filesystem::path& parent,
                                                           std::string_view prefix, std::string* error) {
    // mkdtemp creates the folder with mode 0700 and fails rather than reuse a name.
    std::string name = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (!mkdtemp(name.data())) {
        fail(error, errno);
        return std::nullopt;
    }
    return std::filesystem::path(name);
}

void remove_folder_quietly(const std::filesystem::path& path) { rmdir(path.c_str()); }

}  // namespace skd::platform
