/*
 * Pins the values the application context is built with: identity, window, content policy,
 * permissions and icon, so that a change to any of them has to be made here too. It also checks
 * the version parser behind the package version and the wording of the error for an unknown
 * command.
 */
#include "shell/app_context.h"

#include <gtest/gtest.h>

#include "shell/embedded_assets.h"
#include "shell/ipc_contract.h"
#include "util/settings.h"

namespace skd {
namespace {

TEST(AppContext, IdentityWindowAndSecurity) {
    AppContext ctx = build_app_context(embedded_asset_table());
    EXPECT_EQ(ctx.config.product_name, "Skelvardune");
    EXPECT_EQ(ctx.config.identifier, "com.skelvardune.app");
    EXPECT_EQ(ctx.package.version, (SemVer{1, 1, 0, "", ""}));
    EXPECT_EQ(ctx.package.name, "Skelvardune");
    EXPECT_EQ(ctx.package.description, "Network monitoring and threat detection for Windows");
    EXPECT_EQ(ctx.package.library_name, "skelvardune");

    ASSERT_EQ(ctx.config.windows.size(), 1u);
    const WindowConfig& w = ctx.config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Skelvardune");
    EXPECT_EQ(w.width, 580.0);
    EXPECT_EQ(w.height, 700.0);
    EXPECT_EQ(w.min_width, 380.0);
    EXPECT_EQ(w.min_height, 500.0);
    EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y || w.center);
    EXPECT_TRUE(w.transparent);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.visible && w.focus &&
                w.shadow);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_top || w.skip_taskbar || w.incognito);

    EXPECT_EQ(
        ctx.config.security.csp,
        "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
        "connect-src ipc: http://ipc.localhost");
    // Ties the literal policy above to the constant the command channel uses: changing the origin
    // in one place alone fails here.
    EXPECT_TRUE(ctx.config.security.csp.ends_with(ipc::kCommandChannelOrigin));
    EXPECT_FALSE(ctx.config.security.freeze_prototype);
    EXPECT_TRUE(ctx.config.security.csp_modification_allowed);
    EXPECT_EQ(ctx.config.frontend_dist, "../dist");

    EXPECT_EQ(ctx.permissions.allowed.size(), 115u);
    // Compares addresses: the context points at the embedded table and holds no copy of it.
    EXPECT_EQ(ctx.assets, &embedded_asset_table());
    ASSERT_TRUE(ctx.default_icon);
    // Sixteen by sixteen pixels with four bytes each make 1024 bytes.
    EXPECT_EQ(ctx.default_icon->rgba.size(), 16u * 16u * 4u);
}

TEST(SemVer, ParsesTheFullGrammarAndRefusesTheRest) {
    EXPECT_EQ(parse_semver("1.1.0"), (SemVer{1, 1, 0, "", ""}));
    EXPECT_EQ(parse_semver("10.20.30-rc.1+build.5"), (SemVer{10, 20, 30, "rc.1", "build.5"}));
    // A leading zero is allowed in a pre-release part that contains a letter, and in build
    // metadata as in the next case. The purely numeric "01" is refused below.
    EXPECT_EQ(parse_semver("1.0.0-0A.is.legal"), (SemVer{1, 0, 0, "0A.is.legal", ""}));
    EXPECT_EQ(parse_semver("1.0.0+001"), (SemVer{1, 0, 0, "", "001"}));
    // Covers missing and surplus parts, leading zeros, empty or illegal identifiers, surrounding
    // spaces and a sign. The last one has a twenty-digit major number, which is too large for 64
    // bits.
    for (const char* bad :
         {"", "1", "1.1", "1.1.0.0", "01.1.0", "1.01.0", "1.1.00", "1.1.0-", "1.1.0+", "1.1.0-01",
          "1.1.0-a..b", "1.1.0-a_b", "a.b.c", " 1.1.0", "1.1.0 ", "-1.1.0", "99999999999999999999.0.0"}) {
        EXPECT_FALSE(parse_semver(bad)) << bad;
    }
}

TEST(IpcContract, NotFoundTextKeepsTheNameAsSent) {
    EXPECT_EQ(ipc::command_not_found_text("Get_connections"), "Command Get_connections not found");
    EXPECT_EQ(ipc::command_not_found_text("plugin:window|fly"), "Command plugin:window|fly not found");
}

}  // namespace
}  // namespace skd
