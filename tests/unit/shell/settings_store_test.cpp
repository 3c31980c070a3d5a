/*
 * Exercises settings kept in memory and saved as JSON files. A registry opens one store per file
 * name in its folder; edits change the store alone until a save writes it out. The unsaved-changes
 * flag follows this cycle: set raises it, a successful save clears it, and a failed save leaves it
 * up. save_all goes over the registry's stores and returns one error text for each that failed.
 */
#include "shell/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/env_override.h"
#include "support/file_fixtures.h"
#include "support/scratch_dir.h"

namespace skd {
namespace {

using nlohmann::json;
using test::file_names_in;
using test::read_file;
using test::ScratchDir;

TEST(SettingsStore, SetRemoveSaveAndReopen) {
    ScratchDir folder;
    StoreRegistry stores(folder.path() / "app");
    auto opened = stores.open("prefs.json");
    ASSERT_TRUE(opened) << opened.error();
    auto store = opened.value();
    EXPECT_FALSE(store->get("a"));
    EXPECT_FALSE(store->has_unsaved_changes());

    store->set("a", "text");
    store->set("b", 5);
    // The first call reports that the key was there, the second that it was already gone.
    EXPECT_TRUE(store->remove("b"));
    EXPECT_FALSE(store->remove("b"));
    EXPECT_TRUE(store->has_unsaved_changes());
    EXPECT_EQ(stores.open("prefs.json").value(), store) << "one store object per file name";
    EXPECT_FALSE(std::filesystem::exists(folder / "app")) << "nothing is written before a save";

    ASSERT_TRUE(store->save());
    EXPECT_FALSE(store->has_unsaved_changes());
    EXPECT_EQ(json::parse(read_file(folder / "app/prefs.json")), json({{"a", "text"}}));
    struct stat st {};
    ::stat((folder / "app/prefs.json").c_str(), &st);
    // The mask keeps the permission bits alone: the owner may read and write, and nobody else gets
    // access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A single name in the folder shows that the save left no temporary file behind.
    EXPECT_EQ(file_names_in(folder / "app"), std::vector<std::string>{"prefs.json"});

    // A second registry has its own stores, so the value can only have come from the file.
    StoreRegistry later(folder.path() / "app");
    EXPECT_EQ(later.open("prefs.json").value()->get("a"), json("text"));
}

TEST(SettingsStore, OpenFailuresNameTheFileButNeverItsContents) {
    ScratchDir folder;
    const std::string secret = "sk-live-0123456789";
    // An existing but empty file counts as damaged, whereas an empty object opens normally.
    const std::pair<std::string, bool> cases[] = {
        {"{\"vt_api_key\": \"" + secret + "\"", false},  // cut short
        {"[\"" + secret + "\"]", false},                 // not an object
        {"\"" + secret + "\"", false},
        {"", false},
        {"{}", true},
    };
    for (const auto& [contents, ok] : cases) {
        { std::ofstream(folder / "s.json") << contents; }
        // A fresh registry each round makes the file be read again, since one registry returns the
        // same store for a name it already has open.
        StoreRegistry stores(folder.path());
        auto opened = stores.open("s.json");
        ASSERT_EQ(opened.ok(), ok) << contents;
        if (ok) continue;
        EXPECT_EQ(opened.error(),
                  "Settings file " + (folder / "s.json").string() + " does not hold a JSON object");
        EXPECT_EQ(opened.error().find(secret), std::string::npos);
    }

    StoreRegistry nowhere(std::nullopt);
    EXPECT_EQ(nowhere.open("s.json").error(), "Cannot resolve the application data folder");
    StoreRegistry stores(folder.path());
    // A missing file is no error, as prefs.json showed, so this refusal is about the name leaving
    // the folder.
    EXPECT_FALSE(stores.open("../s.json"));
    std::filesystem::create_directory(folder / "dir.json");
    EXPECT_EQ(stores.open("dir.json").error(), "Cannot read settings file " + (folder / "dir.json").string() +
                                                   ": Is a directory (os error 21)");
}

TEST(SettingsStore, FailedSaveKeepsTheFileAndTheChanges) {
    ScratchDir folder;
    StoreRegistry stores(folder.path());
    auto store = stores.open("secrets.json").value();
    store->set("k", "old");
    ASSERT_TRUE(store->save());
    store->set("k", "new");
    test::ReadOnlyFolder read_only(folder.path());

    // Filled inside the callback and read only past the skip below, so a run without the
    // restriction does not judge its result.
    std::optional<Result<std::monostate>> saved;
    std::vector<std::string> failures;
    bool restricted = test::run_as_ordinary_writer(folder.path(), [&] {
        saved = store->save();
        failures = stores.save_all();
    });
    if (!restricted) GTEST_SKIP() << "this thread can still write into read-only folders";
    ASSERT_FALSE(*saved);
    const std::string expected = "Cannot save settings file " + (folder / "secrets.json").string() +
                                 ": Permission denied (os error 13)";
    EXPECT_EQ(saved->error(), expected);
    EXPECT_EQ(failures, std::vector<std::string>{expected});
    EXPECT_TRUE(store->has_unsaved_changes());
    EXPECT_EQ(store->get("k"), json("new"));
    // The old value on disk beside the new one in memory shows that the failed save neither
    // damaged the file nor lost the edit.
    EXPECT_EQ(json::parse(read_file(folder / "secrets.json")), json({{"k", "old"}}));
    EXPECT_EQ(file_names_in(folder.path()), std::vector<std::string>{"secrets.json"});
}

TEST(SettingsStore, SaveAllWritesOnlyChangedStores) {
    ScratchDir folder;
    // The environment override lives only inside this lambda, so the registry has to settle its
    // folder during for_application; the later save still lands there.
    auto stores = [&] {
        test::EnvOverride data;
        data.set("XDG_DATA_HOME", folder.path());
        return StoreRegistry::for_application("com.skelvardune.app");
    }();
    auto changed = stores->open("secrets.json").value();
    auto untouched = stores->open("other.json").value();
    changed->set("vt_api_key", "x");
    EXPECT_TRUE(stores->save_all().empty());
    EXPECT_EQ(json::parse(read_file(folder / "com.skelvardune.app/secrets.json")),
              json({{"vt_api_key", "x"}}));
    EXPECT_FALSE(std::filesystem::exists(folder / "com.skelvardune.app/other.json"));
    EXPECT_FALSE(changed->has_unsaved_changes());
}

}  // namespace
}  // namespace skd
