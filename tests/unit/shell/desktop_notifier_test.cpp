/*
 * Checks that notification text has its markup characters turned into entities only when the flag
 * is true, while multi-byte characters such as the arrow pass through unchanged.
 */
#include "shell/desktop_notifier.h"

#include <gtest/gtest.h>

namespace skd {
namespace {

TEST(DesktopNotifier, BodyIsEscapedOnlyForServersThatReadMarkup) {
    const std::string body = "evil.exe \xE2\x86\x92 <a href=\"x\">a&b</a>.example \xE2\x80\x94 score 80";
    EXPECT_EQ(notification_body_text(body, false), body);
    EXPECT_EQ(
        notification_body_text(body, true),
        "evil.exe \xE2\x86\x92 &lt;a href=&quot;x&quot;&gt;a&amp;b&lt;/a&gt;.example \xE2\x80\x94 score 80");
}

}  // namespace
}  // namespace skd
