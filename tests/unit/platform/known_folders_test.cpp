// The download folder as the desktop names it: the environment first, then the
// user's folder settings in the desktop's own file, then ~/Downloads.
#include "platform/known_folders.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/env_override.h"
#include "support/scratch_dir.h"

namespace skd {
namespace {

struct DownloadsCase {
    const char* name;
    const char* environment;  // XDG_DOWNLOAD_DIR, or nullptr when unset
    const char* user_dirs;    // ~/.config/user-dirs.dirs, or nullptr when there is none
    std::string expected;     // "~/" stands for the home folder
};

TEST(KnownFolders, DownloadsAsTheDesktopNamesIt) {
    const DownloadsCase cases[] = {
        {"environment first", "/srv/dl", "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n", "/srv/dl"},
        {"the desktop's file, under home", nullptr,
         "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n", "~/Dl"},
        {"the desktop's file, elsewhere", nullptr,
         "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"/data/dl\"\n", "/data/dl"},
        {"a relative path is not a folder", nullptr, "XDG_DOWNLOAD_DIR=\"Dl\"\n", "~/Downloads"},
        {"no download line", nullptr, "XDG_MUSIC_DIR=\"$HOME/Music\"\n", "~/Downloads"},
        {"no file", nullptr, nullptr, "~/Downloads"},
    };
    for (const DownloadsCase& c : cases) {
        test::ScratchDir home;
        test::EnvOverride env;
        env.set("HOME", home.path().string());
        env.set("XDG_CONFIG_HOME", nullptr);
        env.set("XDG_DOWNLOAD_DIR", c.environment);
        if (c.user_dirs) {
            std::filesystem::create_directories(home / ".config");
            std::ofstream(home / ".config" / "user-dirs.dirs") << c.user_dirs;
        }
        const std::string expected =
            c.expected.rfind("~/", 0) == 0 ? (home.path() / c.expected.substr(2)).string() : c.expected;
        auto folder = platform::downloads_folder();
        ASSERT_TRUE(folder) << c.name;
        EXPECT_EQ(folder->string(), expected) << c.name;
    }
}

}  // namespace
}  // namespace skd
