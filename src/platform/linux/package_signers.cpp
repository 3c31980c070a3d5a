// Signers from the dpkg database: the path index (platform/linux/dpkg_index.h)
// names the packages that list a file; the file is signed when its MD5 equals
// the one such a package recorded. MD5 is what dpkg records: it tells a changed
// file from the installed one, which is all that is asked of it here.
#include "platform/package_signers.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/linux/dpkg_index.h"

namespace skd::platform {
namespace {

namespace fs = std::filesystem;

using FileKey = FileIdentity;

FileKey key_of(const struct stat& st) { return identity_of(st); }

// A verdict holds for one content at one path: the path decides which
// packages may vouch for the file.
struct VerdictKey {
    std::string path;
    FileKey file;

    bool operator==(const VerdictKey&) const = default;
};

struct VerdictKeyHash {
    std::size_t operator()(const VerdictKey& k) const {
        return std::hash<std::string>{}(k.path) * 31u ^ FileIdentityHash {}(k.file);
    }
};

// The database's own change marks: dpkg rewrites "status" and replaces files in
// "info" at every installation and removal. File times advance in coarse steps,
// so the size of "status" is part of the mark too.
struct DatabaseStamp {
    std::optional<FileKey> status;
    std::optional<FileKey> info;
    std::optional<FileKey> diversions;  // dpkg-divert rewrites only this

    bool operator==(const DatabaseStamp&) const = default;
};

std::optional<FileKey> stat_key(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return key_of(st);
}

DatabaseStamp stamp_of(const fs::path& database) {
    return DatabaseStamp{stat_key(database / "status"), stat_key(database / "info"),
                         stat_key(database / "diversions")};
}

// Closes the descriptor it holds when the scope ends.
struct ClosedAtExit {
    int fd;
    ~ClosedAtExit() {
        if (fd >= 0) ::close(fd);
    }
};

// The MD5 of a regular file, read up to the size it had when opened. The file
// is one an installed package lists; a link there is not followed, and nothing
// waits on a pipe or device put in its place.
std::optional<std::string> file_md5(const std::string& path, const FileKey& expected) {
    const ClosedAtExit file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || !(key_of(st) == expected)) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return std::nullopt;
    std::vector<unsigned char> buffer(256 * 1024);
    auto left = static_cast<std::uint64_t>(st.st_size);
    while (left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        ssize_t n = ::read(file.fd, buffer.data(), want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;  // shrank or failed: not the installed content
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
        left -= static_cast<std::uint64_t>(n);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xF];
    }
    return hex;
}

// Verdicts kept at most: more distinct executables than run on a desktop.
constexpr std::size_t kMaxVerdicts = 4096;

}  // namespace

struct PackageSigners::State {
    fs::path database;
    std::optional<DatabaseStamp> indexed_at;
    dpkg::FileIndex index;
    dpkg::PathResolver resolver;
    std::unordered_map<VerdictKey, PackageSigner, VerdictKeyHash> verdicts;
    std::size_t content_checks = 0;

    void refresh_index() {
        DatabaseStamp now = stamp_of(database);
        if (indexed_at && *indexed_at == now) return;
        // Folder links may have changed with the packages (usrmerge itself is one).
        resolver = dpkg::PathResolver();
        index = dpkg::FileIndex::read(database);
        verdicts.clear();
        indexed_at = now;
    }

    PackageSigner check(const std::string& path, const FileKey& key,
                        const std::vector<dpkg::FileOwner>& owners) {
        ++content_checks;
        auto actual = file_md5(path, key);
        if (!actual) return {};
        for (const dpkg::FileOwner& owner : owners) {
            auto recorded = dpkg::recorded_md5(database, owner.package, owner.recorded_path, resolver);
            if (!recorded || *recorded != *actual) continue;
            auto maintainer = index.maintainer_of(owner.package);
            if (maintainer && !maintainer->empty()) return PackageSigner{std::string(*maintainer), true};
        }
        return {};
    }

    // `image`: when given, the file at `path` must be that very file.
    PackageSigner signer_of(const std::string& path, const std::optional<FileIdentity>& image) {
        refresh_index();
        if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return {};
        auto owners = index.owners_of(resolver.resolve(path));
        if (owners.empty()) return {};  // in no package: never read
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
        VerdictKey key{path, key_of(st)};
        if (image && !image->same_file(key.file)) return {};
        if (auto known = verdicts.find(key); known != verdicts.end()) return known->second;
        PackageSigner verdict = check(path, key.file, owners);
        if (verdicts.size() >= kMaxVerdicts) verdicts.clear();
        verdicts.emplace(std::move(key), verdict);
        return verdict;
    }
};

PackageSigners::PackageSigners(fs::path database) : m_state(std::make_unique<State>()) {
    m_state->database = std::move(database);
}

PackageSigners::~PackageSigners() = default;

PackageSigner PackageSigners::signer_of(const std::string& path) {
    std::lock_guard lock(m_mutex);
    return m_state->signer_of(path, std::nullopt);
}

PackageSigner PackageSigners::signer_of_image(const std::string& path, const FileIdentity& image) {
    std::lock_guard lock(m_mutex);
    return m_state->signer_of(path, image);
}

PackageSigners::Counts PackageSigners::counts() {
    std::lock_guard lock(m_mutex);
    return Counts{m_state->index.size(), m_state->content_checks};
}

PackageSigners& system_package_signers() {
    static PackageSigners signers;
    return signers;
}

}  // namespace skd::platform
