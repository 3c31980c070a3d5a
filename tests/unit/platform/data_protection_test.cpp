/*
 * Seals a text under a key file, a user id and a machine id, and checks that it opens again only
 * when all three match. Most tests pass a scope of their own inside a scratch folder, which keeps
 * the real user's key out of play; the last one lets the scope come from the environment. Sealing
 * creates a missing key file, while opening only reads one, so a test has to seal before it can
 * open.
 */
#include "platform/data_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/linux/user_data_protection.h"
#include "support/env_override.h"
#include "support/file_fixtures.h"
#include "support/scratch_dir.h"

namespace skd {
namespace {

using platform::ProtectionScope;
using test::read_file;
using test::ScratchDir;

constexpr const char* kSecret = "0123456789abcdef-secret-key";

// The mask drops the file type bits. If stat fails, the zeroed struct gives 0, which matches none
// of the expected modes.
unsigned mode_of(const std::filesystem::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_mode & 0777;
}

// The "keys" folder does not exist yet, so the first sealing has to make both the folder and the
// key file.
ProtectionScope scope_in(const ScratchDir& folder) {
    return ProtectionScope{folder / "keys" / "master.key", "1000", "machine-a"};
}

TEST(DataProtection, RoundTripCreatesAPrivateKeyFile) {
    ScratchDir folder;
    const auto scope = scope_in(folder);
    auto sealed = platform::seal_in_scope(scope, kSecret);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(sealed.value().find(kSecret), std::string::npos);
    // With the 27 characters of kSecret this is 1 + 12 + 27 + 16 = 56 bytes.
    EXPECT_EQ(sealed.value().size(), 1 + 12 + std::string(kSecret).size() + 16);
    EXPECT_EQ(read_file(scope.key_file).size(), 32u);
    EXPECT_EQ(mode_of(scope.key_file), 0600u);
    EXPECT_EQ(mode_of(scope.key_file.parent_path()), 0700u);

    auto again = platform::seal_in_scope(scope, kSecret);
    ASSERT_TRUE(again);
    EXPECT_NE(again.value(), sealed.value()) << "every sealing takes a fresh nonce";
    for (const auto& bytes : {sealed.value(), again.value()}) {
        auto opened = platform::open_in_scope(scope, bytes);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened.value(), kSecret);
    }
    auto empty = platform::seal_in_scope(scope, "");
    ASSERT_TRUE(empty);
    EXPECT_EQ(platform::open_in_scope(scope, empty.value()).value(), "");
}

TEST(DataProtection, OnlyTheSameUserKeyUserAndMachineOpen) {
    ScratchDir folder;
    const auto scope = scope_in(folder);
    auto sealed = platform::seal_in_scope(scope, kSecret);
    ASSERT_TRUE(sealed);
    ScratchDir other_home;
    // Sealing here puts a valid key into the other home, so the first case below fails on a
    // different key and not on a missing one.
    ASSERT_TRUE(platform::seal_in_scope(scope_in(other_home), "makes the other key"));

    std::string tampered = sealed.value();
    tampered[20] = static_cast<char>(tampered[20] ^ 1);
    struct Case {
        const char* what;
        ProtectionScope scope;
        std::string bytes;
    };
    // An empty text would seal to 1 + 12 + 0 + 16 = 29 bytes, so the 28 bytes of "too short" are
    // one under the least possible size.
    const Case cases[] = {
        {"another user's master key", scope_in(other_home), sealed.value()},
        {"another user id", {scope.key_file, "1001", scope.machine_id}, sealed.value()},
        {"another machine", {scope.key_file, scope.user_id, "machine-b"}, sealed.value()},
        {"an altered byte", scope, tampered},
        {"a cut tag", scope, sealed.value().substr(0, sealed.value().size() - 1)},
        {"too short", scope, sealed.value().substr(0, 28)},
        {"plain text", scope, std::string(kSecret)},
        {"no key file", {folder / "none" / "master.key", scope.user_id, scope.machine_id}, sealed.value()},
    };
    for (const auto& c : cases) {
        auto opened = platform::open_in_scope(c.scope, c.bytes);
        ASSERT_FALSE(opened) << c.what;
        // rfind with position 0 matches only at the start, so this is a prefix test.
        EXPECT_EQ(opened.error().rfind("Data protection failed: ", 0), 0u) << c.what;
        EXPECT_EQ(opened.error().find(kSecret), std::string::npos) << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "none")) << "opening never creates a key";
}

TEST(DataProtection, DamagedKeyFileIsNeverReplaced) {
    ScratchDir folder;
    const auto scope = scope_in(folder);
    // The stream cannot create the folder itself, and the inner braces close it so that the 5
    // bytes are on disk before sealing reads them.
    std::filesystem::create_directories(scope.key_file.parent_path());
    { std::ofstream(scope.key_file) << "short"; }
    auto sealed = platform::seal_in_scope(scope, kSecret);
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error(),
              "Data protection failed: the user key file " + scope.key_file.string() + " is damaged");
    // A new key in place of the damaged one would make everything sealed under the old key
    // impossible to open for good.
    EXPECT_EQ(read_file(scope.key_file), "short");
}

TEST(DataProtection, CurrentUserScopeFollowsTheDataFolder) {
    ScratchDir home_a;
    ScratchDir home_b;
    std::string sealed;
    {
        test::EnvOverride data;
        data.set("XDG_DATA_HOME", home_a.path());
        auto scope = platform::current_protection_scope();
        ASSERT_TRUE(scope) << scope.error();
        EXPECT_EQ(scope.value().key_file, home_a / "skelvardune-data-protection" / "master.key");
        EXPECT_EQ(scope.value().user_id, std::to_string(::getuid()));
        EXPECT_FALSE(scope.value().machine_id.empty());
        auto protected_bytes = platform::protect_for_user(kSecret);
        ASSERT_TRUE(protected_bytes);
        sealed = protected_bytes.value();
        EXPECT_EQ(platform::unprotect_for_user(sealed).value(), kSecret);
    }
    // User and machine are the same as above; only the data folder, and with it the key file,
    // differs.
    test::EnvOverride data;
    data.set("XDG_DATA_HOME", home_b.path());
    EXPECT_FALSE(platform::unprotect_for_user(sealed));
}

}  // namespace
}  // namespace skd
