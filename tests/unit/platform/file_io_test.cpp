/*
 * Writes and reads small files in a scratch folder and checks contents, permission bits, error
 * texts and what is left in the folder. Reads have three outcomes: the contents, success with an
 * empty optional when the file is absent, and an error for everything else. Callers rely on that
 * split to tell a first start from a file they cannot read.
 */
#include "platform/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/env_override.h"
#include "support/file_fixtures.h"
#include "support/scratch_dir.h"

namespace skd {
namespace {

using test::file_names_in;
using test::read_file;
using test::ScratchDir;

// Only the permission bits are kept. A failed stat leaves the struct zeroed and gives 0, so a
// missing file fails the comparison.
unsigned mode_of(const std::filesystem::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(FileIo, WriteReplacesWholeAndLeavesNoTemporaryFile) {
    ScratchDir folder;
    const auto file = folder / "out.txt";
    ASSERT_TRUE(platform::write_file_atomically(file, "first version, longer"));
    ASSERT_TRUE(platform::write_file_atomically(file, "second"));
    EXPECT_EQ(read_file(file), "second");
    EXPECT_EQ(file_names_in(folder.path()), std::vector<std::string>{"out.txt"});

    auto read = platform::read_whole_file(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(read.value(), std::optional<std::string>("second"));
    auto absent = platform::read_whole_file(folder / "none");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent.value().has_value());
}

TEST(FileIo, PrivateFilesAreOwnerOnly) {
    ScratchDir folder;
    ASSERT_TRUE(platform::write_file_atomically(folder / "secret", "x", 0600));
    EXPECT_EQ(mode_of(folder / "secret"), 0600u);
}

TEST(FileIo, FailuresCarryTheSystemTextAndKeepTheOldFile) {
    ScratchDir folder;
    const auto file = folder / "kept.txt";
    ASSERT_TRUE(platform::write_file_atomically(file, "old"));
    test::ReadOnlyFolder read_only(folder.path());

    // Declared outside the lambda so that the result outlives the restricted run.
    std::optional<Result<std::monostate>> result;
    bool restricted = test::run_as_ordinary_writer(
        folder.path(), [&] { result = platform::write_file_atomically(file, "new contents"); });
    // Permission bits do not hold back a privileged user such as root, so the write could succeed
    // there and the checks below would mean nothing.
    if (!restricted) GTEST_SKIP() << "this thread can still write into read-only folders";
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error(), "Permission denied (os error 13)");
    EXPECT_EQ(read_file(file), "old");
    EXPECT_EQ(file_names_in(folder.path()), std::vector<std::string>{"kept.txt"});

    // Missing parent folders are not created; the system's error comes back as it is.
    auto into_missing = platform::write_file_atomically(folder / "no" / "such", "x");
    ASSERT_FALSE(into_missing);
    EXPECT_EQ(into_missing.error(), "No such file or directory (os error 2)");
    auto folder_as_file = platform::read_whole_file(folder.path());
    ASSERT_FALSE(folder_as_file);
    EXPECT_EQ(folder_as_file.error(), "Is a directory (os error 21)");
}

// The program's own data files: only what it could have written itself is read.
// Every refusal comes at once (a pipe without a writer would hold a plain read).
TEST(FileIo, DataFilesAreReadOnlyAsBoundedRegularFiles) {
    ScratchDir folder;
    std::ofstream(folder / "store.json") << "12345678";
    std::ofstream(folder / "long.json") << "123456789";
    ASSERT_EQ(mkfifo((folder / "pipe.json").c_str(), 0600), 0);
    // The target is a regular file within the bound, so a refusal can only be due to the link.
    std::filesystem::create_symlink(folder / "store.json", folder / "link.json");
    std::filesystem::create_symlink("/dev/zero", folder / "zero.json");
    std::filesystem::create_directory(folder / "folder.json");
    struct Case {
        const char* name;
        std::optional<std::string> contents;  // nothing: the read fails
        std::string failure = "";
    };
    const std::string at = folder.path().string() + "/";
    // The bound is inclusive: store.json has exactly 8 bytes and is read, long.json has 9 and is
    // refused whole, not cut to 8.
    const Case cases[] = {
        {"store.json", "12345678"},
        {"long.json", std::nullopt, at + "long.json is larger than 8 bytes"},
        {"pipe.json", std::nullopt, at + "pipe.json is not a regular file"},
        {"link.json", std::nullopt, at + "link.json is a link, not the file itself"},
        {"zero.json", std::nullopt, at + "zero.json is a link, not the file itself"},
        {"folder.json", std::nullopt, "Is a directory (os error 21)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = platform::read_data_file(folder / c.name, 8);
        if (c.contents) {
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(read.value(), c.contents);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), c.failure);
        }
    }
    // An absent file is no failure here either, unlike the refused kinds above.
    auto absent = platform::read_data_file(folder / "none.json", 8);
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent.value().has_value());
}

}  // namespace
}  // namespace skd
