#pragma once
// What tells one content of one file from every other: the file (device and
// inode) and the marks the kernel moves on every change to it. A user can set a
// file's modification time back (touch -d) but not its change time, so a file
// rewritten and given its old times back still gets a new identity.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace skd::platform {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;

    // The same file, whatever became of its content.
    bool same_file(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
    bool operator==(const FileIdentity&) const = default;
};

inline FileIdentity identity_of(const struct stat& st) {
    constexpr std::int64_t kNs = 1'000'000'000;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::uint64_t>(st.st_size),
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNs + st.st_mtim.tv_nsec,
                        static_cast<std::int64_t>(st.st_ctim.tv_sec) * kNs + st.st_ctim.tv_nsec};
}

struct FileIdentityHash {
    std::size_t operator()(const FileIdentity& k) const {
        std::size_t h = std::hash<std::uint64_t>{}(k.inode);
        for (std::uint64_t part : {k.device, k.size, static_cast<std::uint64_t>(k.mtime_ns),
                                   static_cast<std::uint64_t>(k.ctime_ns)})
            h = h * 1000003u ^ std::hash<std::uint64_t>{}(part);
        return h;
    }
};

}  // namespace skd::platform
