#include <gtest/gtest.h>

#include "commands/handlers.h"
#include "commands/stored_key.h"
#include "platform/data_protection.h"
#include "platform/linux/user_data_protection.h"
#include "shell/settings_store.h"
#include "support/env_override.h"
#include "support/file_fixtures.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"
#include "util/base64.h"

namespace skd {
namespace {

using nlohmann::json;
using test::read_file;

constexpr const char* kKey = "4f1c0ffee0123456789abcdef0123456789abcdef0123456789abcdef0123456";

class KeyCommands : public ::testing::Test {
protected:
    KeyCommands() {
        data_home.set("XDG_DATA_HOME", data.path());
        app = handle();
    }

    test::ScratchDir data;
    test::EnvOverride data_home;
    std::shared_ptr<AppState> state = create_app_state();
    AppHandle app;

    AppHandle handle() {
        AppHandle h;
        h.managed_state = state;
        h.stores = StoreRegistry::for_application("com.skelvardune.app");
        return h;
    }
    std::filesystem::path secrets() const { return data / "com.skelvardune.app/secrets.json"; }
    void write_secrets(const std::string& text) {
        std::filesystem::create_directories(secrets().parent_path());
        std::ofstream(secrets()) << text;
    }
    // What the next start of the program loads.
    std::optional<std::string> key_after_restart() {
        auto fresh = create_app_state();
        StoreRegistry stores(secrets().parent_path());
        load_stored_vt_key(stores, *fresh);
        return fresh->vt_api_key.copy();
    }
    bool key_present() { return get_vt_api_key(*state) == json({{"keyPresent", true}}); }
};

TEST_F(KeyCommands, SetStoresTheProtectedFormAndClearRemovesIt) {
    test::LogCapture log;
    EXPECT_EQ(get_vt_api_key(*state).dump(), R"({"keyPresent":false})");
    auto set = set_vt_api_key(std::string(" \n") + kKey + "\t\xC2\xA0", app, *state);
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(set.value(), "API key set");
    EXPECT_EQ(state->vt_api_key.copy(), std::optional<std::string>(kKey));
    EXPECT_TRUE(key_present());

    const std::string file = read_file(secrets());
    EXPECT_EQ(file.find(kKey), std::string::npos);
    const auto stored = json::parse(file).at("vt_api_key").get<std::string>();
    auto sealed = base64_decode(stored);
    ASSERT_TRUE(sealed) << "the stored value is Base64";
    EXPECT_EQ(platform::unprotect_for_user(*sealed).value(), kKey);
    EXPECT_EQ(key_after_restart(), std::optional<std::string>(kKey));
    auto short_key = set_vt_api_key("k", app, *state);
    ASSERT_TRUE(short_key) << short_key.error();
    EXPECT_EQ(short_key.value(), "API key set") << "a key's form and length are not examined";
    EXPECT_EQ(key_after_restart(), std::optional<std::string>("k"));

    for (const char* blank : {"", " \t\r\n\xE2\x80\x83"}) {  // U+2003 em space
        auto cleared = set_vt_api_key(blank, app, *state);
        ASSERT_TRUE(cleared) << cleared.error();
        EXPECT_EQ(cleared.value(), "API key cleared");
        EXPECT_FALSE(key_present());
        EXPECT_EQ(json::parse(read_file(secrets())), json::object());
    }
    EXPECT_EQ(key_after_restart(), std::nullopt);
    for (const auto& line : log.texts()) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
}

TEST_F(KeyCommands, StoredValuesAtStartUp) {
    test::ScratchDir other_user;
    const platform::ProtectionScope other{other_user / "master.key", "1001",
                                          platform::current_protection_scope().value().machine_id};
    const std::string foreign = base64_encode(platform::seal_in_scope(other, "someone else's").value());
    const std::string own = base64_encode(platform::protect_for_user("own key").value());
    const std::string own_empty = base64_encode(platform::protect_for_user("").value());
    const std::string own_not_utf8 = base64_encode(platform::protect_for_user("\xFF\xFE").value());

    struct Case {
        std::string file;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {json({{"vt_api_key", own}}).dump(), "own key"},
        {json({{"vt_api_key", kKey}}).dump(), kKey},  // plain, though valid Base64
        {json({{"vt_api_key", " plain with blanks "}}).dump(), " plain with blanks "},
        {json({{"vt_api_key", foreign}}).dump(), foreign},
        {json({{"vt_api_key", own_empty}}).dump(), std::nullopt},
        {json({{"vt_api_key", own_not_utf8}}).dump(), std::nullopt},
        {R"({"vt_api_key": ""})", std::nullopt},
        {R"({"vt_api_key": 5})", std::nullopt},
        {R"({"vt_api_key": null})", std::nullopt},
        {R"({"vt_api_key": {}})", std::nullopt},
        {R"({"vt_api_key": ["k"]})", std::nullopt},
        {R"({"other": "k"})", std::nullopt},
        {R"({"vt_api_key": "k")", std::nullopt},  // not valid JSON
    };
    for (const auto& c : cases) {
        write_secrets(c.file);
        EXPECT_EQ(key_after_restart(), c.key) << c.file;
    }
    std::filesystem::remove(secrets());
    EXPECT_EQ(key_after_restart(), std::nullopt);
}

TEST_F(KeyCommands, StoreFailuresAnswerTheStoreText) {
    write_secrets("not json");
    auto refused = set_vt_api_key(kKey, app, *state);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Settings file " + secrets().string() + " does not hold a JSON object");
    EXPECT_FALSE(key_present()) << "nothing changes when the store cannot be opened";

    std::filesystem::remove(secrets());
    AppHandle fresh = handle();
    // Make the data-protection key first: the folder of the store turns read-only.
    ASSERT_TRUE(platform::protect_for_user("warm-up"));
    test::ReadOnlyFolder read_only(secrets().parent_path());
    std::optional<Result<std::string>> set;
    bool restricted = test::run_as_ordinary_writer(secrets().parent_path(),
                                                   [&] { set = set_vt_api_key(kKey, fresh, *state); });
    if (!restricted) GTEST_SKIP() << "this thread can still write into read-only folders";
    ASSERT_FALSE(*set);
    EXPECT_EQ(set->error(),
              "Cannot save settings file " + secrets().string() + ": Permission denied (os error 13)");
    EXPECT_EQ(set->error().find(kKey), std::string::npos);
    EXPECT_TRUE(key_present()) << "the key is in effect although the file was not written";
    EXPECT_FALSE(std::filesystem::exists(secrets()));
}

TEST(SettingsCommands, SwitchesAndTrustedNames) {
    auto state = create_app_state();
    set_geo_enabled(true, *state);
    set_notifications_enabled(false, *state);
    EXPECT_TRUE(state->geo_enabled.copy());
    EXPECT_FALSE(state->notifications_enabled.copy());
    set_geo_enabled(false, *state);
    EXPECT_FALSE(state->geo_enabled.copy());

    using Names = std::unordered_set<std::string>;
    set_trusted_processes(
        {"Chrome.exe", "CHROME.EXE", "\xC3\x84PP.EXE", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "", " X "},
        *state);
    EXPECT_EQ(state->trusted_processes.copy(),
              (Names{"chrome.exe", "\xC3\xA4pp.exe", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", "", " x "}));
    set_trusted_processes({"Other.exe"}, *state);
    EXPECT_EQ(state->trusted_processes.copy(), Names{"other.exe"});
    set_trusted_processes({}, *state);
    EXPECT_TRUE(state->trusted_processes.copy().empty());
}

}  // namespace
}  // namespace skd
