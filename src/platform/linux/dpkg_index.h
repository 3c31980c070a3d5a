#pragma once
// What the dpkg database says about installed files, read from its own files:
//   status          one paragraph per package ("Package:", "Architecture:", "Maintainer:")
//   info/P.list     the paths package P installed, one a line
//   info/P.md5sums  "<32 hex digits>  <path without the leading slash>" per regular file
//   diversions      three lines per diversion: the path a package would install,
//                   the path its file went to instead, the package that diverted it
//                   (":" for one the administrator made)
// P is the package name, or "name:arch" for a package installable for several
// architectures at once.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace skd::platform::dpkg {

// A path as the file system resolves its folders, so that a path listed under a
// /usr-merge link (/bin/sh, /lib/...) and the path the kernel reports
// (/usr/bin/sh) meet. The last part is kept as it is: the file itself may be a
// link, which no package checksum vouches for.
class PathResolver {
public:
    std::string resolve(std::string_view path);

private:
    std::unordered_map<std::string, std::string> m_folders;  // folder as written -> resolved
};

// A package that installed a file, and the path under which it recorded it.
struct FileOwner {
    std::string_view package;
    std::string recorded_path;  // resolved
};

// Every installed path, by a 64-bit hash of its resolved form, with the packages
// that list it. Hashes only: the index stays small, and a match is confirmed
// against the package's own checksum list.
class FileIndex {
public:
    static FileIndex read(const std::filesystem::path& database);

    // The packages (info file stems) listing `resolved_path`, possibly none.
    std::vector<std::string_view> packages_of(std::string_view resolved_path) const;
    // The packages whose file is at `resolved_path` now, diversions applied: the
    // file a diversion put aside belongs to the packages listing its old name
    // (but the one that diverted it), and the diverted name to the diverting
    // package alone.
    std::vector<FileOwner> owners_of(const std::string& resolved_path) const;
    // The maintainer's name of a package, the text before " <".
    std::optional<std::string_view> maintainer_of(std::string_view package) const;
    std::size_t size() const { return m_paths.size(); }

private:
    std::vector<std::pair<std::uint64_t, std::uint32_t>> m_paths;  // sorted: path hash, package number
    std::vector<std::string> m_packages;
    std::unordered_map<std::string, std::string> m_maintainers;  // by "name" and "name:arch"
    struct Diversion {
        std::string from;     // resolved
        std::string package;  // ":" for a local diversion
    };
    std::unordered_map<std::string, Diversion> m_diverted_to;      // by the resolved new name
    std::unordered_map<std::string, std::string> m_diverted_from;  // old name -> diverting package
};

// The checksum that `package` recorded for `resolved_path`, as 32 lower-case hex digits.
std::optional<std::string> recorded_md5(const std::filesystem::path& database, std::string_view package,
                                        std::string_view resolved_path, PathResolver& resolver);

// "Matthias Klose <doko@debian.org>" -> "Matthias Klose".
std::string maintainer_name(std::string_view field);

}  // namespace skd::platform::dpkg
