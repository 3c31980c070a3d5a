// The signer check's package-database layer against a database of the test's
// own, laid out as dpkg lays out /var/lib/dpkg, with a /usr-merge folder link;
// and once against the machine's own database.
#include "platform/package_signers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/executable_image.h"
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

// A change time is taken from the clock in steps as coarse as the file
// system's: touches the file until its change time differs from `before`'s, so
// that a rewrite cannot share the time the file was checked at.
void wait_for_new_ctime(const fs::path& path, const struct stat& before) {
    for (struct stat now = before;
         now.st_ctim.tv_sec == before.st_ctim.tv_sec && now.st_ctim.tv_nsec == before.st_ctim.tv_nsec;) {
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
        ASSERT_EQ(::stat(path.c_str(), &now), 0);
    }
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

// A user cannot set a file's change time back: a file rewritten and given its
// old modification time is another content, checked again.
TEST_F(FakeDatabase, AFileChangedAndGivenItsOldTimesBackIsUnsigned) {
    PackageSigners signers(db());
    const fs::path tool = root() / "usr/bin/tool";
    struct stat before {};
    ASSERT_EQ(::stat(tool.c_str(), &before), 0);
    ASSERT_EQ(signers.signer_of(tool.string()), kJane);
    wait_for_new_ctime(tool, before);
    write_file(tool, "tool bytes, version 2");  // same length, other content
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, tool.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(tool.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(signers.signer_of(tool.string()), kUnsigned);
    EXPECT_EQ(signers.counts().content_checks, 2u);
}

// A file that a diversion put aside belongs to the package that installed it
// under its old name; the old name now holds the diverting package's file.
TEST_F(FakeDatabase, DivertedFilesBelongToThePackageThatInstalledThem) {
    // skd-config installs usr/bin/config; skd-wrapper diverts it to
    // usr/bin/config.real and installs a config of its own.
    write_file(root() / "usr/bin/config.real", "the real config");
    write_file(root() / "usr/bin/config", "the wrapper");
    write_file(root() / "usr/bin/local.orig", "local original");
    add_package(
        "skd-config", "", "Conf Maintainer <conf@example.org>",
        {{root() / "usr/bin/config", "the real config"}, {root() / "usr/bin/local", "local original"}}, {});
    add_package("skd-wrapper", "amd64", "Wrap Maintainer <wrap@example.org>",
                {{root() / "usr/bin/config", "the wrapper"}}, {});
    write_file(db() / "diversions", at("usr/bin/config") + "\n" + at("usr/bin/config.real") +
                                        "\nskd-wrapper\n" +
                                        // a local diversion (by the administrator)
                                        at("usr/bin/local") + "\n" + at("usr/bin/local.orig") + "\n:\n");
    PackageSigners signers(db());
    const std::pair<std::string, PackageSigner> cases[] = {
        {at("usr/bin/config.real"), {"Conf Maintainer", true}},
        {at("usr/bin/config"), {"Wrap Maintainer", true}},
        {at("usr/bin/local.orig"), {"Conf Maintainer", true}},
        {at("usr/bin/local"), kUnsigned},  // the administrator's: in no package now
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(signers.signer_of(path), expected) << path;
}

// The check is made for the file a process runs: a process started from the
// packaged file is signed; once that file has been changed in place and given
// its old times back, a process started from it is not.
TEST_F(FakeDatabase, ARunningProcessIsJudgedByTheFileItRuns) {
    const fs::path program = root() / "usr/bin/sleeper";
    fs::copy_file("/bin/sleep", program);
    std::string bytes;
    {
        std::ifstream in(program, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    add_package("skd-sleeper", "", "Sleep Maintainer <sleep@example.org>", {{program, bytes}}, {});
    struct stat before {};
    ASSERT_EQ(::stat(program.c_str(), &before), 0);
    PackageSigners signers(db());
    const auto run_and_check = [&]() -> SigResult {
        pid_t child = fork();
        if (child == 0) {
            execl(program.c_str(), "sleeper", "60", static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto pid = static_cast<std::uint32_t>(child);
        // Started once the process runs the program's own file.
        for (int i = 0; i < 5000; ++i) {
            auto running = platform::running_image_identity(pid);
            if (running && running->inode == before.st_ino) break;
            usleep(1000);
        }
        auto results = platform::check_package_signatures(signers, {{pid, program.string()}});
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        EXPECT_EQ(results.size(), 1u);
        EXPECT_EQ(results.at(0).Pid, pid);
        return results.at(0);
    };
    SigResult first = run_and_check();
    EXPECT_TRUE(first.Valid);
    EXPECT_EQ(first.Signer, "Sleep Maintainer");

    wait_for_new_ctime(program, before);
    bytes.back() = static_cast<char>(bytes.back() ^ 1);  // padding at the end: still runs
    {
        std::fstream out(program, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(bytes.size() - 1));
        out.put(bytes.back());
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, program.c_str(), times, 0), 0);
    SigResult second = run_and_check();
    EXPECT_FALSE(second.Valid);
    EXPECT_EQ(second.Signer, "");
}

TEST_F(FakeDatabase, EachContentIsCheckedOnceUntilTheFileChanges) {
    PackageSigners signers(db());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(signers.signer_of(at("usr/bin/tool")), kJane);
    EXPECT_EQ(signers.counts().content_checks, 1u);
    // The same file by its other name: a verdict holds for one path, whose
    // packages vouch for it.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(signers.signer_of(at("bin/tool")), kJane);
    EXPECT_EQ(signers.counts().content_checks, 2u);
    (void)signers.signer_of((dir / "elsewhere/tool").string());
    EXPECT_EQ(signers.counts().content_checks, 2u) << "a file in no package is never read";

    // A new modification time is a new content to check, whatever the bytes.
    set_mtime(root() / "usr/bin/tool", 1'000'000);
    EXPECT_EQ(signers.signer_of(at("usr/bin/tool")), kJane);
    EXPECT_EQ(signers.counts().content_checks, 3u);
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
    // Processes 7 and 8 run the files at their paths; what 9 runs is unknown.
    const auto image_of = [&](std::uint32_t pid) -> std::optional<platform::FileIdentity> {
        struct stat st {};
        if (pid == 9 || ::stat(at(pid == 7 ? "usr/bin/tool" : "usr/bin/helper").c_str(), &st) != 0)
            return std::nullopt;
        return platform::identity_of(st);
    };
    auto results = platform::check_package_signatures(signers,
                                                      {{7, at("usr/bin/tool")},
                                                       {9, at("usr/bin/tool")},
                                                       {8, at("usr/bin/helper")},
                                                       {7, at("usr/bin/helper")}},
                                                      image_of);
    EXPECT_EQ(results,
              (std::vector<SigResult>{
                  {7, true, "Jane Packager"}, {9, false, ""}, {8, true, "Jane Packager"}, {7, false, ""}}))
        << "a path that is not the file its process runs is unsigned";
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
