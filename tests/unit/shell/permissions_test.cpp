/*
 * Pins down which plugin commands a page may call. A table resolved from the maker's address lists
 * the grants per key, and authorize_plugin_command checks a key and a caller against it, giving
 * back the matching grants or an error text. The tests first fix the contents of the table, then
 * run several callers through it, and finally check two separate rules: which addresses count as
 * local, and which links shell_open_check accepts.
 */
#include "shell/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "util/settings.h"

namespace skd {
namespace {

// Built once on first use and shared by the tests, which can only read it through the const
// reference.
const PermissionTable& table() {
    static const PermissionTable t = resolved_permission_table(settings::maker_url());
    return t;
}

// The last member says whether the page is local; the remote caller further down differs from this
// one in that flag alone.
const PluginCaller kMainPage{"main", "main", true};

TEST(Permissions, TheOneHundredFifteenKeysInByteOrder) {
    const auto& keys = allowed_plugin_commands();
    EXPECT_EQ(keys.size(), 115u);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // In a sorted list equal keys stand next to each other, so finding no equal neighbours proves
    // there are no duplicates.
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());

    std::map<std::string, int> per_plugin;
    for (const std::string& key : keys) {
        ASSERT_TRUE(key.starts_with("plugin:")) << key;
        // The prefix is 7 characters long: in plugin:shell|open the bar is at index 12, so the 5
        // characters from index 7 give shell.
        per_plugin[key.substr(7, key.find('|') - 7)]++;
    }
    // These counts add up to 115, so adding or dropping a key means changing this map as well as
    // the size checks.
    std::map<std::string, int> expected = {
        {"app", 7},       {"event", 4}, {"image", 5}, {"menu", 22},   {"notification", 16}, {"path", 8},
        {"resources", 1}, {"shell", 1}, {"tray", 11}, {"webview", 4}, {"window", 36}};
    EXPECT_EQ(per_plugin, expected);
}

TEST(Permissions, EveryGrantIsWindowMainLocalAndOnlyOpenHasAScope) {
    EXPECT_EQ(table().allowed.size(), 115u);
    EXPECT_TRUE(table().denied.empty());
    EXPECT_FALSE(table().app_commands_have_permissions);
    for (const auto& [key, grants] : table().allowed) {
        ASSERT_EQ(grants.size(), 1u) << key;
        EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"}) << key;
        EXPECT_TRUE(grants[0].webviews.empty()) << key;
        EXPECT_EQ(grants[0].context, ExecutionContext::Local) << key;
        // Comparing the two booleans covers both directions: the open command must have a scope,
        // and each other key must have none.
        EXPECT_EQ(grants[0].scope.has_value(), key == "plugin:shell|open") << key;
    }
    ASSERT_EQ(table().command_scopes.size(), 1u);
    std::vector<nlohmann::json> allow = {nlohmann::json{{"url", settings::maker_url()}}};
    EXPECT_EQ(table().command_scopes[0].allow, allow);
    EXPECT_TRUE(table().command_scopes[0].deny.empty());
    EXPECT_TRUE(settings::maker_url().starts_with("https://"));
}

TEST(Permissions, RefusesWhatTheCapabilityDoesNotGrant) {
    // The window and shell plugins do have granted commands, so these refusals show that the whole
    // key is matched and not just the plugin name.
    for (const char* key : {"plugin:store|get", "plugin:store|set", "plugin:store|load", "plugin:store|save",
                            "plugin:window|set_title", "plugin:shell|execute", "plugin:shell|spawn",
                            "plugin:shell|kill", "plugin:window|set_decorations", "plugin:nosuch|thing"}) {
        auto result = authorize_plugin_command(table(), key, kMainPage);
        ASSERT_FALSE(result) << key;
        EXPECT_EQ(result.error(), std::string("Command ") + key + " not allowed by ACL");
    }
}

TEST(Permissions, AllowsTheFrontEndsCallsFromItsOwnPage) {
    for (const char* key :
         {"plugin:window|set_size", "plugin:window|start_dragging", "plugin:window|hide",
          "plugin:window|close", "plugin:window|set_always_on_top", "plugin:window|scale_factor",
          "plugin:window|outer_position", "plugin:window|available_monitors", "plugin:window|set_position",
          "plugin:event|listen", "plugin:event|unlisten", "plugin:shell|open",
          "plugin:notification|notify"}) {
        auto result = authorize_plugin_command(table(), key, kMainPage);
        ASSERT_TRUE(result) << key;
        EXPECT_EQ(result.value().size(), 1u) << key;
    }
    auto open = authorize_plugin_command(table(), "plugin:shell|open", kMainPage);
    // The scope is an index and not the rule itself: 0 points at the single entry of
    // command_scopes, which holds the maker's address.
    EXPECT_EQ(open.value()[0]->scope, std::optional<std::size_t>(0));
}

TEST(Permissions, RemotePagesAndOtherWindowsCallNoPluginCommand) {
    const PluginCaller remote{"main", "main", false};
    const PluginCaller other_window{"other", "other", true};
    for (const std::string& key : allowed_plugin_commands()) {
        // Each key here has a grant in the table, so a refusal can only come from who is calling.
        auto from_remote = authorize_plugin_command(table(), key, remote);
        ASSERT_FALSE(from_remote) << key;
        EXPECT_EQ(from_remote.error(), "Command " + key + " not allowed by ACL");
        EXPECT_FALSE(authorize_plugin_command(table(), key, other_window)) << key;
    }
}

TEST(Permissions, LocalOriginIsOurAssetProtocolOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"app://localhost/index.html", true},
        {"app://localhost", true},
        {"app://localhost/?x", true},
        {"app://localhost.evil.example/", false},
        {"app://localhostx/", false},
        {"app://other/index.html", false},
        {"https://localhost/", false},
        {"http://ipc.localhost/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& [url, local] : cases) EXPECT_EQ(is_local_origin(url), local) << url;
    EXPECT_TRUE(is_plugin_command("plugin:window|close"));
    EXPECT_FALSE(is_plugin_command("get_connections"));
    EXPECT_FALSE(is_plugin_command("Plugin:window|close"));
}

TEST(Permissions, LinkRuleOfTheOpenCommand) {
    const std::pair<std::string, bool> cases[] = {
        {settings::maker_url(), true},
        {"https://ab", true},
        {"http://a/", true},
        {"https://_x", true},
        {"https://\xC3\xBC"
         "ber.example",
         true},  // a letter beyond ASCII
        {"mailto:me@example.org", true},
        {"tel:123", true},
        {"https://ab\n", true},
        {"https://a", false},  // nothing after the word character
        {"https://a\nb", false},
        {"https://-x", false},
        {"file:///etc/passwd", false},
        {"FILE:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"HTTPS://example.org", false},
        {"ftp://example.org", false},
        {"/usr/bin/xterm", false},
        {"", false},
    };
    for (const auto& [path, allowed] : cases) {
        Result<std::string> r = shell_open_check(path);
        EXPECT_EQ(r.ok(), allowed) << path;
        if (!allowed) {
            EXPECT_FALSE(r.error().empty());
        }
    }
}

}  // namespace
}  // namespace skd
