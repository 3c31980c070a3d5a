/*
 * Checks how a process name is sorted into system and known processes and which icon it gets. One
 * table of names drives all three look-ups, so their answers for the same name stand side by side.
 * Names have to match whole, in any mix of capitals: a full path or a leading space matches
 * nothing.
 */
#include <gtest/gtest.h>

#include "analysis/process.h"

namespace skd {
namespace {

// The icon for a name that has none of its own, the empty name included.
constexpr std::string_view kAntenna = "\U0001F4E1";

TEST(ProcessNames, TablesAfterFullLowerCasing) {
    struct Case {
        std::string_view name;
        bool system;
        bool known;
        std::string_view icon;
    };
    // The three answers do not follow from each other: vivaldi.exe has a browser icon without
    // being known, and python3.exe is known but keeps the default icon.
    const Case cases[] = {
        {"CHROME.EXE", false, true, "\U0001F310"},
        {"SvcHost.exe", true, true, "\u2699\uFE0F"},
        {"SYSTEM", true, true, kAntenna},
        {"python3.exe", false, true, kAntenna},
        {"python.exe", false, true, "\u2B21"},
        {"msedgewebview2.exe", false, false, kAntenna},
        {"nvidia share.exe", false, true, "\U0001F5A5\uFE0F"},
        {"NVIDIA Share.exe", false, true, "\U0001F5A5\uFE0F"},
        {"nvidia share", false, false, kAntenna},
        {"vivaldi.exe", false, false, "\U0001F310"},
        {"taskmgr.exe", false, false, "\U0001F4C1"},
        {"Explorer.EXE", true, true, "\U0001F4C1"},
        {"dwm.exe", true, true, "\U0001F5BC\uFE0F"},
        {"RuntimeBroker.exe", true, true, "\U0001F504"},
        {"tas\u212Ahostw.exe", true, true, kAntenna},  // KELVIN SIGN lower-cases to k
        {"C:\\Program Files\\Google\\Chrome\\chrome.exe", false, false, kAntenna},
        {"/opt/google/chrome/chrome.exe", false, false, kAntenna},
        {" chrome.exe", false, false, kAntenna},
        {"PID 4242", false, false, kAntenna},
        {"", false, false, kAntenna},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_system_process(c.name), c.system);
        EXPECT_EQ(is_known_process(c.name), c.known);
        EXPECT_EQ(process_icon(c.name), c.icon);
    }
}

}  // namespace
}  // namespace skd
