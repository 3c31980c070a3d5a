/*
 * Turns a PID into a ProcessInfo and sorts process names into system, known and icon groups by
 * exact match against fixed tables. The name rules lower-case their argument and search a sorted
 * compile-time copy of a table; they share no mutable state and need no earlier process_info call.
 * process_info takes what the platform reports and falls back to the service query for a path that
 * is absent.
 */
#include "analysis/process.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>

#include "analysis/service_path.h"
#include "platform/process_facts.h"
#include "util/name_table.h"
#include "util/unicode.h"

namespace skd {
namespace {

// Every entry is lower case; names are lower-cased in full (Unicode) before the
// exact comparison, and nothing else about them is changed.
constexpr std::string_view kSystemProcesses[] = {
    "system",         "dwm.exe",        "smss.exe",        "lsass.exe",         "csrss.exe",
    "msdtc.exe",      "sihost.exe",     "ctfmon.exe",      "svchost.exe",       "wininit.exe",
    "conhost.exe",    "dllhost.exe",    "spoolsv.exe",     "audiodg.exe",       "dashost.exe",
    "services.exe",   "winlogon.exe",   "explorer.exe",    "wudfhost.exe",      "taskhostw.exe",
    "searchhost.exe", "sgrmbroker.exe", "fontdrvhost.exe", "runtimebroker.exe", "securityhealthservice.exe",
};
// Pins the table's size: adding or dropping a name fails the build until this number is changed
// too.
static_assert(std::size(kSystemProcesses) == 25);

// is_known_process accepts these besides the system names, so "svchost.exe" counts as known
// without an entry here.
constexpr std::string_view kKnownApps[] = {
    "chrome.exe",
    "firefox.exe",
    "msedge.exe",
    "brave.exe",
    "opera.exe",
    "spotify.exe",
    "teams.exe",
    "slack.exe",
    "zoom.exe",
    "steam.exe",
    "steamwebhelper.exe",
    "epicgameslauncher.exe",
    "discord.exe",
    "discordptb.exe",
    "discordcanary.exe",
    "code.exe",
    "devenv.exe",
    "rider64.exe",
    "node.exe",
    "python.exe",
    "python3.exe",
    "java.exe",
    "dotnet.exe",
    "onedrive.exe",
    "outlook.exe",
    "winword.exe",
    "excel.exe",
    "nvidia share.exe",
    "nvcontainer.exe",
    "nvcplui.exe",
    "powershell.exe",
    "cmd.exe",
    "windowsterminal.exe",
    "thunderbird.exe",
    "filezilla.exe",
    "putty.exe",
    "winscp.exe",
    "dropbox.exe",
    "googledrivesync.exe",
    "icloud.exe",
    "vlc.exe",
    "obs64.exe",
    "sharex.exe",
    "rustup.exe",
    "cargo.exe",
    "rustc.exe",
    "git.exe",
    "gh.exe",
};
static_assert(std::size(kKnownApps) == 48);

struct IconEntry {
    std::string_view name;
    std::string_view icon;
};

constexpr std::string_view kGlobe = "\U0001F310";
// The trailing U+FE0F asks for the emoji form of a character that may otherwise be drawn as plain
// text.
constexpr std::string_view kGear = "\u2699\uFE0F";
constexpr std::string_view kPeople = "\U0001F465";
constexpr std::string_view kGame = "\U0001F3AE";
constexpr std::string_view kSpeech = "\U0001F4AC";
constexpr std::string_view kMemo = "\U0001F4DD";
constexpr std::string_view kHexagon = "\u2B21";
constexpr std::string_view kMagnifier = "\U0001F50D";
constexpr std::string_view kFolder = "\U0001F4C1";
constexpr std::string_view kDesktop = "\U0001F5A5\uFE0F";
constexpr std::string_view kCloud = "\u2601\uFE0F";
constexpr std::string_view kEmail = "\U0001F4E7";
constexpr std::string_view kLaptop = "\U0001F4BB";
constexpr std::string_view kArrows = "\U0001F504";
constexpr std::string_view kPicture = "\U0001F5BC\uFE0F";
constexpr std::string_view kDefaultIcon = "\U0001F4E1";  // satellite antenna

// Independent of the two lists above: "vivaldi.exe" has an icon but is not a known app, while
// "smss.exe" is a system process that gets the default icon. The order here is free, since
// look-ups use the copy sorted by name.
constexpr IconEntry kProcessIcons[] = {
    {"chrome.exe", kGlobe},
    {"msedge.exe", kGlobe},
    {"firefox.exe", kGlobe},
    {"brave.exe", kGlobe},
    {"opera.exe", kGlobe},
    {"vivaldi.exe", kGlobe},
    {"lsass.exe", kGear},
    {"csrss.exe", kGear},
    {"svchost.exe", kGear},
    {"wininit.exe", kGear},
    {"services.exe", kGear},
    {"spotify.exe", "\U0001F3B5"},
    {"teams.exe", kPeople},
    {"slack.exe", kPeople},
    {"zoom.exe", kPeople},
    {"steam.exe", kGame},
    {"steamwebhelper.exe", kGame},
    {"epicgameslauncher.exe", kGame},
    {"discord.exe", kSpeech},
    {"discordptb.exe", kSpeech},
    {"discordcanary.exe", kSpeech},
    {"code.exe", kMemo},
    {"devenv.exe", kMemo},
    {"rider64.exe", kMemo},
    {"node.exe", kHexagon},
    {"python.exe", kHexagon},
    {"java.exe", kHexagon},
    {"dotnet.exe", kHexagon},
    {"cargo.exe", kHexagon},
    {"rustc.exe", kHexagon},
    {"searchhost.exe", kMagnifier},
    {"searchui.exe", kMagnifier},
    {"explorer.exe", kFolder},
    {"taskmgr.exe", kFolder},
    {"nvidia share.exe", kDesktop},
    {"nvcontainer.exe", kDesktop},
    {"onedrive.exe", kCloud},
    {"dropbox.exe", kCloud},
    {"googledrivesync.exe", kCloud},
    {"outlook.exe", kEmail},
    {"thunderbird.exe", kEmail},
    {"powershell.exe", kLaptop},
    {"cmd.exe", kLaptop},
    {"windowsterminal.exe", kLaptop},
    {"runtimebroker.exe", kArrows},
    {"dwm.exe", kPicture},
};
static_assert(std::size(kProcessIcons) == 46);

// Sorted copies of the tables, made at compile time: the rules run for every
// connection of every build.
constexpr auto kSystemSorted = sorted_table(kSystemProcesses);
// Both lists in one table: most names are on neither, and one search settles that.
constexpr auto kKnownSorted = [] {
    std::string_view both[std::size(kSystemProcesses) + std::size(kKnownApps)]{};
    // The inner copy fills slots 0 to 24 and returns the position after them, where the outer copy
    // puts the 48 apps. All 73 slots are filled, so no empty name is left to match an empty input.
    std::ranges::copy(kKnownApps, std::ranges::copy(kSystemProcesses, both).out);
    return sorted_table(both);
}();
// Sorted by name, so a search of this table has to pass the same projection.
constexpr auto kIconsByName = sorted_table(kProcessIcons, &IconEntry::name);

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& sorted, std::string_view lower) {
    // Expects a name that is already lower-cased; "Cmd.exe" passed as it is would not be found.
    return find_in_table(sorted, lower) != nullptr;
}

}  // namespace

std::optional<ProcessInfo> process_info(std::uint32_t pid) {
    auto facts = platform::query_process(pid);
    // Leaves before the path fallback, so a PID without facts never starts PowerShell.
    if (!facts) return std::nullopt;
    ProcessInfo info;
    info.name = repair_utf8(facts->name);
    info.start_time = facts->start_time;
    // Taken as reported, without asking whether it still exists.
    info.exe_path = facts->exe_path ? std::optional(repair_utf8(*facts->exe_path)) : service_image_path(pid);
    // The path may still be unset here, when neither the platform nor the service query gave one;
    // the name and start time are returned all the same.
    info.pid = pid;
    return info;
}

// The lower-cased temporary lives until the end of the full expression, so its view stays valid
// throughout the search.
bool is_system_process(std::string_view name) { return listed(kSystemSorted, LowerCased(name).view()); }

bool is_known_process(std::string_view name) { return listed(kKnownSorted, LowerCased(name).view()); }

std::string_view process_icon(std::string_view name) {
    const LowerCased lower(name);
    const IconEntry* entry = find_in_table(kIconsByName, lower.view(), &IconEntry::name);
    // "Chrome.EXE" becomes "chrome.exe" and gets the globe; plain "chrome" matches no entry and
    // gets the default. The icons are views of string literals, so the result stays valid after
    // the call.
    return entry != nullptr ? entry->icon : kDefaultIcon;
}

}  // namespace skd
