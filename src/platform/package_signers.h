#pragma once
// Signers vouched for by the system's record of installed packages: a file that
// an installed package lists, whose content still matches the checksum that the
// package recorded at installation, is signed by the package's maintainer. Any
// other file (in no package, changed since, unreadable) is unsigned.
//
// Linux: the dpkg database (platform/linux/package_signers.cpp). Where the
// database is missing every file is unsigned.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/signatures.h"
#include "platform/executable_image.h"
#include "platform/file_identity.h"

namespace skd::platform {

inline constexpr const char* kDpkgDatabase = "/var/lib/dpkg";

struct PackageSigner {
    std::string signer;  // the maintainer's name as the database records it; empty when unsigned
    bool valid = false;

    bool operator==(const PackageSigner&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const PackageSigner& s) {
        return out << "{\"" << s.signer << "\", " << (s.valid ? "valid" : "not valid") << "}";
    }
};

class PackageSigners {
public:
    // `database`: the folder holding "status" and "info/" (tests bring their own).
    explicit PackageSigners(std::filesystem::path database = kDpkgDatabase);
    ~PackageSigners();
    PackageSigners(const PackageSigners&) = delete;
    PackageSigners& operator=(const PackageSigners&) = delete;

    // The file at `path`. Any thread; calls are served one at a time. The path
    // index is built at the first call and again only after the database has
    // changed; a file's content is checked once per path and FileIdentity (a
    // rewrite moves the change time, which no user can set back).
    PackageSigner signer_of(const std::string& path);
    // The same for a running image whose file is `image` (running_image_identity):
    // unsigned unless the file at `path` is that very file. A path names another
    // file in another mount namespace, and a file replaced or deleted since the
    // start is not what runs.
    PackageSigner signer_of_image(const std::string& path, const FileIdentity& image);

    // For benchmarks: files in the path index, content checks made so far.
    struct Counts {
        std::size_t indexed_paths = 0;
        std::size_t content_checks = 0;
    };
    Counts counts();

    struct State;

private:
    std::mutex m_mutex;  // guards m_state
    std::unique_ptr<State> m_state;
};

// The system's database, shared by every caller of the program.
PackageSigners& system_package_signers();

// What file process `pid` runs (executable_image.h running_image_identity).
using ImageOf = std::function<std::optional<FileIdentity>(std::uint32_t pid)>;

// One result per target, in target order: the signer check's answer from
// `signers` for the image each target's process runs; unsigned when that is unknown.
std::vector<SigResult> check_package_signatures(PackageSigners& signers,
                                                const std::vector<SigTarget>& targets,
                                                const ImageOf& image_of = running_image_identity);

}  // namespace skd::platform
