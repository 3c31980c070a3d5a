/*
 * Loads dpkg's text database into memory and answers which packages own a path, who maintains them
 * and which MD5 a package recorded for it. FileIndex::read takes in the status, list and diversion
 * files once, and the ownership and maintainer queries work on that snapshot; recorded_md5 instead
 * opens one package's md5sums file on each call. Paths are compared in the form PathResolver gives
 * them, so callers must resolve a path the same way before asking.
 */
#include "platform/linux/dpkg_index.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

namespace skd::platform::dpkg {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The views point into `text` and die with it. Empty lines inside are visited, since they end a
// paragraph of "status", but a final newline adds none: "a\n\nb\n" gives "a", "", "b".
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        visit(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// The path table holds this hash in place of the path, so a look-up must hash the same resolved
// spelling.
std::uint64_t path_hash(std::string_view resolved) { return std::hash<std::string_view>{}(resolved); }

// "Maintainer: Matthias Klose <doko@debian.org>" in a paragraph of "status".
std::optional<std::string_view> field_value(std::string_view line, std::string_view name) {
    // The size test guards the index after it, and the colon keeps "Package" from matching
    // "Package-Type:".
    if (line.size() <= name.size() || !line.starts_with(name) || line[name.size()] != ':')
        return std::nullopt;
    std::string_view value = line.substr(name.size() + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    return value;
}

std::unordered_map<std::string, std::string> read_maintainers(const fs::path& database) {
    std::unordered_map<std::string, std::string> maintainers;
    auto status = read_text(database / "status");
    if (!status) return maintainers;
    std::string package;
    std::string arch;
    std::string maintainer;
    // Stores the maintainer under "name" and "name:arch", as info files may use either form.
    // emplace keeps the first entry when several architectures share the plain name.
    auto flush = [&] {
        if (!package.empty() && !maintainer.empty()) {
            maintainers.emplace(package, maintainer);
            if (!arch.empty()) maintainers.emplace(package + ":" + arch, maintainer);
        }
        package.clear();
        arch.clear();
        maintainer.clear();
    };
    for_each_line(*status, [&](std::string_view line) {
        if (line.empty()) return flush();
        if (auto v = field_value(line, "Package")) package = *v;
        if (auto v = field_value(line, "Architecture")) arch = *v;
        if (auto v = field_value(line, "Maintainer")) maintainer = maintainer_name(*v);
    });
    // The last paragraph may end without an empty line; after one, the fields are already empty
    // and this adds nothing.
    flush();
    return maintainers;
}

// A package named in "diversions" is a plain name; the info files of a package
// installable for several architectures carry ":arch".
bool same_package(std::string_view stem, std::string_view name) {
    return stem == name || (stem.size() > name.size() && stem.starts_with(name) && stem[name.size()] == ':');
}

}  // namespace

std::string PathResolver::resolve(std::string_view path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return std::string(path);
    std::string folder(path.substr(0, slash));
    auto known = m_folders.find(folder);
    if (known == m_folders.end()) {
        char buffer[PATH_MAX];
        // Only the folder is resolved, so a last name that is itself a link stays. Where /lib
        // links to /usr/lib, "/lib/x.so" becomes "/usr/lib/x.so". A folder that fails to resolve
        // is kept as written, and either answer is cached.
        const char* real = ::realpath(folder.c_str(), buffer);
        known = m_folders.emplace(folder, real ? std::string(real) : folder).first;
    }
    std::string out = known->second;
    if (out != "/") out += '/';
    out.append(path.substr(slash + 1));
    return out;
}

FileIndex FileIndex::read(const fs::path& database) {
    FileIndex index;
    index.m_maintainers = read_maintainers(database);
    PathResolver resolver;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(database / "info", error)) {
        const fs::path& file = entry.path();
        if (file.extension() != ".list") continue;
        auto text = read_text(file);
        if (!text) continue;
        // The position in m_packages is the package's number in m_paths, so m_packages must keep
        // its order.
        const auto number = static_cast<std::uint32_t>(index.m_packages.size());
        index.m_packages.push_back(file.stem().string());
        for_each_line(*text, [&](std::string_view line) {
            if (line.empty() || line.front() != '/' || line == "/.") return;
            index.m_paths.emplace_back(path_hash(resolver.resolve(line)), number);
        });
    }
    // "/usr/bin/pg_config", "/usr/bin/pg_config.libpq-dev", "postgresql-common"
    if (auto diversions = read_text(database / "diversions")) {
        std::vector<std::string_view> lines;
        for_each_line(*diversions, [&](std::string_view line) { lines.push_back(line); });
        // Three lines make one diversion; an incomplete last group is dropped: with 7 lines, i
        // takes 0 and 3 only.
        for (std::size_t i = 0; i + 2 < lines.size(); i += 3) {
            std::string from = resolver.resolve(lines[i]);
            index.m_diverted_from.insert_or_assign(from, std::string(lines[i + 2]));
            index.m_diverted_to.insert_or_assign(resolver.resolve(lines[i + 1]),
                                                 Diversion{std::move(from), std::string(lines[i + 2])});
        }
    }
    // Both std::unique and the binary search in packages_of need this order. Duplicates arise when
    // two lines of one package resolve to the same path.
    std::sort(index.m_paths.begin(), index.m_paths.end());
    index.m_paths.erase(std::unique(index.m_paths.begin(), index.m_paths.end()), index.m_paths.end());
    index.m_paths.shrink_to_fit();
    return index;
}

std::vector<std::string_view> FileIndex::packages_of(std::string_view resolved_path) const {
    std::vector<std::string_view> packages;
    const std::uint64_t hash = path_hash(resolved_path);
    // 0 is the lowest package number, so the search lands on the first pair with this hash.
    auto it =
        std::lower_bound(m_paths.begin(), m_paths.end(), std::pair<std::uint64_t, std::uint32_t>{hash, 0});
    for (; it != m_paths.end() && it->first == hash; ++it) packages.push_back(m_packages[it->second]);
    return packages;
}

std::vector<FileOwner> FileIndex::owners_of(const std::string& resolved_path) const {
    std::vector<FileOwner> owners;
    // A diverted file sits at the new path but is listed under the old one. For
    // "/usr/bin/pg_config.libpq-dev" this finds the packages listing "/usr/bin/pg_config", less
    // postgresql-common, which made the diversion.
    if (auto to = m_diverted_to.find(resolved_path); to != m_diverted_to.end()) {
        for (std::string_view package : packages_of(to->second.from))
            if (!same_package(package, to->second.package)) owners.push_back({package, to->second.from});
        return owners;
    }
    // At the old path of a diversion only the diverting package counts, since the others' copies
    // were moved aside.
    const auto from = m_diverted_from.find(resolved_path);
    for (std::string_view package : packages_of(resolved_path))
        if (from == m_diverted_from.end() || same_package(package, from->second))
            owners.push_back({package, resolved_path});
    return owners;
}

std::optional<std::string_view> FileIndex::maintainer_of(std::string_view package) const {
    auto it = m_maintainers.find(std::string(package));
    if (it == m_maintainers.end()) return std::nullopt;
    return std::string_view(it->second);
}

std::optional<std::string> recorded_md5(const fs::path& database, std::string_view package,
                                        std::string_view resolved_path, PathResolver& resolver) {
    auto text = read_text(database / "info" / (std::string(package) + ".md5sums"));
    if (!text) return std::nullopt;
    std::optional<std::string> found;
    // 32 digits, two spaces and at least one character of path make 35. The loop cannot stop
    // early, so `found` makes the remaining lines return at once.
    for_each_line(*text, [&](std::string_view line) {
        // "61b1600a764d9e2947a52ad348b2b0dd  usr/bin/python3.11"
        if (found || line.size() < 35 || line.substr(32, 2) != "  ") return;
        const std::string_view listed = line.substr(34);
        // Folders are resolved only for lines that name the same file.
        const std::string_view name = listed.substr(listed.rfind('/') + 1);
        // The size test keeps the index below from wrapping; the slash test stops "python3.11"
        // from matching "/usr/bin/xpython3.11".
        if (!resolved_path.ends_with(name) || resolved_path.size() == name.size() ||
            resolved_path[resolved_path.size() - name.size() - 1] != '/')
            return;
        // The listed paths have no leading slash, so one is added before resolving.
        if (resolver.resolve("/" + std::string(listed)) != resolved_path) return;
        std::string digest(line.substr(0, 32));
        for (char& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        found = std::move(digest);
    });
    return found;
}

std::string maintainer_name(std::string_view field) {
    // Without " <" the cut is npos, and substr keeps the whole field.
    std::size_t cut = field.find(" <");
    std::string_view name = field.substr(0, cut);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    return std::string(name);
}

}  // namespace skd::platform::dpkg
