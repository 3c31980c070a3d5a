/*
 * Reads whole files into memory and replaces files so that a reader of the target finds either the
 * old contents or the new. Both readers answer a missing file with an empty optional and other
 * errors with a Failure, so a caller can tell absence from trouble. The writer fills a temporary
 * file beside the target, syncs it, renames it over the target and then syncs the folder; the
 * replacement depends on that order.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

namespace skd::platform {
namespace {

constexpr int kNameAttempts = 16;

// Unique within the process by the counter, across processes by the PID; a name
// that exists anyway (a left-over of a crash) is skipped through O_EXCL.
std::string temp_suffix() {
    static std::atomic<unsigned> counter{0};
    return std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

Failure os_failure(int code) { return Failure{os_error_text(code)}; }

// One write may take only part of the bytes, so the loop drops what was taken and goes on; on
// false, errno still holds the reason for the caller.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Makes the rename itself survive a crash; a failure here changes nothing the
// caller could act on, so it is not reported.
void sync_folder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::string os_error_text(int code) {
    return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return os_failure(errno);
    }
    std::string contents;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before close, which may overwrite errno.
            int error = errno;
            ::close(fd);
            return os_failure(error);
        }
        contents.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>{std::move(contents)};
}

// Takes only a regular file of at most max_bytes. A link as the last part of the path is refused
// through O_NOFOLLOW, while links among its folders are followed.
Result<std::optional<std::string>> read_data_file(const std::filesystem::path& file, std::size_t max_bytes) {
    // O_NONBLOCK: opening a pipe does not wait for a writer.
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        if (errno == ELOOP) return Failure{file.string() + " is a link, not the file itself"};
        return os_failure(errno);
    }
    struct stat st {};
    std::optional<std::string> refusal;
    if (::fstat(fd, &st) != 0)
        refusal = os_error_text(errno);
    else if (S_ISDIR(st.st_mode))
        refusal = os_error_text(EISDIR);
    else if (!S_ISREG(st.st_mode))
        refusal = file.string() + " is not a regular file";
    std::string contents;
    char buffer[8192];
    while (!refusal) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            refusal = os_error_text(errno);
        else if (static_cast<std::size_t>(n) > max_bytes - contents.size())
            refusal = file.string() + " is larger than " + std::to_string(max_bytes) + " bytes";
        else
            contents.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (refusal) return Failure{*refusal};
    return std::optional<std::string>{std::move(contents)};
}

Result<std::monostate> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                             unsigned mode) {
    // The temporary file goes into the target's own folder, because rename cannot cross file
    // systems.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        temp = folder / ("." + target.filename().string() + "." + temp_suffix() + ".tmp");
        // The mode applies to the new file, less the umask; a replaced target's own mode is not
        // carried over.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
        if (fd < 0 && errno != EEXIST) return os_failure(errno);
    }
    if (fd < 0) return os_failure(EEXIST);

    int error = 0;
    // Synced before the rename, or a crash could leave the target's name on a file whose data
    // never reached the disk. The first error met is the one reported.
    if (!write_all(fd, bytes) || ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && std::rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return os_failure(error);
    }
    sync_folder(folder);
    return std::monostate{};
}

}  // namespace skd::platform
