// The signer check's package-database layer against a database of the test's
// own, laid out as dpkg lays out /var/lib/dpkg, with a /usr-merge folder link;
// and once against the machine's own database.
#include "platform/package_signers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/scratch_dir.h"

namespace skd {
namespace {

namespace fs = std::filesystem;
using platform::PackageSigner;
using platform::PackageSigners;

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// File times advance in coarse steps: a rewrite right after a read may keep the
// time it had. Tests that rewrite a file say which time it gets.
void set_mtime(const fs::path& path, long seconds) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void append_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

std::string md5_hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char byte[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", digest[i]);
        hex += byte;
    }
    return hex;
}

// Without the leading slash, as md5sums files write paths.
std::string without_root(const fs::path& path) { return path.string().substr(1); }

class FakeDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        // The merged layout: <root>/bin is a link to usr/bin.
        fs::create_directories(root() / "usr" / "bin");
        fs::create_directory_symlink("usr/bin", root() / "bin");
        write_file(root() / "usr/bin/tool", kTool);
        write_file(root() / "usr/bin/helper", "helper bytes");
        write_file(root() / "usr/bin/listed-only", "no checksum recorded");
        write_file(root() / "usr/lib/multi/daemon", "daemon bytes");
        write_file(dir / "elsewhere/tool", kTool);  // the same bytes outside any package
        // Listed in the pre-merge form, as older packages list their files.
        add_package("skd-tool", "", "Jane Packager <jane@example.org>",
                    {{root() / "bin/tool", kTool}, {root() / "usr/bin/helper", "helper bytes"}},
                    {root() / "usr/bin/listed-only"});
        add_package("skd-multi", "amd64", "Multi Arch Team <multi@example.org>",
                    {{root() / "usr/lib/multi/daemon", "daemon bytes"}}, {});
    }

    void add_package(const std::string& name, const std::string& arch, const std::string& maintainer,
                     const std::vector<std::pair<fs::path, std::string>>& files,
                     const std::vector<fs::path>& unsummed) {
        append_file(db() / "status", "Package: " + name + "\nStatus: install ok installed\n" +
                                         (arch.empty() ? "" : "Architecture: " + arch + "\n") +
                                         "Maintainer: " + maintainer + "\nVersion: 1.0\n\n");
        const std::string stem = arch.empty() ? name : name + ":" + arch;
        std::string list = "/.\n" + root().string() + "\n";
        std::string sums;
        for (const auto& [path, content] : files) {
            list += path.string() + "\n";
            sums += md5_hex(content) + "  " + without_root(path) + "\n";
        }
        for (const auto& path : unsummed) list += path.string() + "\n";
        write_file(db() / "info" / (stem + ".list"), list);
        write_file(db() / "info" / (stem + ".md5sums"), sums);
    }

    fs::path root() const { return dir / "root"; }
    fs::path db() const { return dir / "dpkg"; }
    std::string at(const std::string& relative_path) const { return (root() / relative_path).string(); }

    static constexpr const char* kTool = "tool bytes, version 1";
    test::ScratchDir dir;
};

const PackageSigner kJane{"Jane Packager", true};
const PackageSigner kUnsigned{"", false};

TEST_F(FakeDatabase, PackagedFilesAreSignedByTheirMaintainerAndNothingElseIs) {
    PackageSigners signers(db());
    const std::pair<std::string, PackageSigner> cases[] = {
        {at("usr/bin/tool"), kJane},    // listed as bin/tool, found where the kernel reports it
        {at("bin/tool"), kJane},        // the listed form itself
        {at("usr/bin/helper"), kJane},  //
        {at("usr/lib/multi/daemon"), {"Multi Arch Team", true}},  // "name:arch" package
        {(dir / "elsewhere/tool").string(), kUnsigned},           // same bytes, in no package
        {at("usr/bin/listed-only"), kUnsigned},                   // listed, but no checksum to match
        {at("usr/bin/tool") + " (deleted)", kUnsigned},           // the image of a replaced file
        {at("usr/bin/missing"), kUnsigned},
        {"", kUnsigned},
        {"relative/tool", kUnsigned},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(signers.signer_of(path), expected) << path;
}

TEST_F(FakeDatabase, AFileChangedAfterInstallationIsUnsigned) {
    PackageSigners signers(db());
    ASSERT_EQ(signers.signer_of(at("usr/bin/tool")), kJane);
    write_file(root() / "usr/bin/tool", "tool bytes, version 2");  // same length, other content
    set_mtime(root() / "usr/bin/tool", 2'000'000);
    EXPECT_EQ(signers.signer_of(at("usr/bin/tool")), kUnsigned);
    write_file(root() / "usr/bin/tool", kTool);
    set_mtime(root() / "usr/bin/tool", 3'000'000);
    EXPECT_EQ(signers.signer_of(at("usr/bin/tool")), kJane);
}

TEST_F(FakeDatabase, EachContentIsCheckedOnceUntilTheFileChanges) {
    PackageSigners signers(db());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(signers.signer_of(at("usr/bin/tool")), kJane);
    ASSERT_EQ(signers.signer_of(at("bin/tool")), kJane);  // the same file by its other name
    EXPECT_EQ(signers.counts().content_checks, 1u);
    (void)signers.signer_of((dir / "elsewhere/tool").string());
    EXPECT_EQ(signers.counts().content_checks, 1u) << "a file in no package is never read";

    // A new modification time is a new content to check, whatever the bytes.
    set_mtime(root() / "usr/bin/tool", 1'000'000);
    EXPECT_EQ(signers.signer_of(at("usr/bin/tool")), kJane);
    EXPECT_EQ(signers.counts().content_checks, 2u);
}

TEST_F(FakeDatabase, TheIndexFollowsTheDatabase) {
    PackageSigners signers(db());
    write_file(root() / "usr/bin/late", "installed later");
    EXPECT_EQ(signers.signer_of(at("usr/bin/late")), kUnsigned);
    const std::size_t before = signers.counts().indexed_paths;
    EXPECT_EQ(signers.signer_of(at("usr/bin/late")), kUnsigned);
    EXPECT_EQ(signers.counts().indexed_paths, before) << "the index is not rebuilt while nothing changed";

    add_package("skd-late", "", "Late Comer <late@example.org>",
                {{root() / "usr/bin/late", "installed late"}}, {});
    EXPECT_EQ(signers.signer_of(at("usr/bin/late")), kUnsigned) << "content differs from the record";
    write_file(root() / "usr/bin/late", "installed late");
    set_mtime(root() / "usr/bin/late", 1'000'000);
    EXPECT_EQ(signers.signer_of(at("usr/bin/late")), (PackageSigner{"Late Comer", true}));
    EXPECT_GT(signers.counts().indexed_paths, before);
}

TEST_F(FakeDatabase, NoDatabaseSignsNothing) {
    PackageSigners signers(dir / "no-such-database");
    EXPECT_EQ(signers.signer_of(at("usr/bin/tool")), kUnsigned);
    EXPECT_EQ(signers.counts().indexed_paths, 0u);
}

TEST_F(FakeDatabase, ResultsKeepTheTargetsPidsAndOrder) {
    PackageSigners signers(db());
    auto results = platform::check_package_signatures(
        signers,
        {{7, at("usr/bin/tool")}, {9, (dir / "elsewhere/tool").string()}, {7, at("usr/bin/helper")}});
    EXPECT_EQ(results, (std::vector<SigResult>{
                           {7, true, "Jane Packager"}, {9, false, ""}, {7, true, "Jane Packager"}}));
}

// The machine's own database: Debian's python3.11 is vouched for by its
// maintainer, as dpkg records the name; a copy of it is not.
TEST(SystemDatabase, PackagedInterpreterIsSignedAndItsCopyIsNot) {
    const fs::path python = "/usr/bin/python3.11";
    if (!fs::exists(fs::path(platform::kDpkgDatabase) / "status") || !fs::exists(python))
        GTEST_SKIP() << "no dpkg database or no python3.11 here";
    PackageSigners signers;
    const PackageSigner found = signers.signer_of(python.string());
    EXPECT_TRUE(found.valid);
    EXPECT_EQ(found.signer, "Matthias Klose");
    test::ScratchDir dir;
    fs::copy_file(python, dir / "python3.11");
    EXPECT_EQ(signers.signer_of((dir / "python3.11").string()), kUnsigned);
}

}  // namespace
}  // namespace skd
