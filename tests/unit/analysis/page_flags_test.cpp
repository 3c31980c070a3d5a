// The page draws a badge and a reason for each threat flag by its name
// (frontend/src/lists/flagTable.ts); the native rules raise and weigh flags by
// the same names. A flag renamed, added or removed on one side only fails here
// instead of silently losing its badge in the window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "analysis/threat.h"

namespace skd {
namespace {

std::string flag_table_text() {
    std::ifstream file(std::string(SKD_SOURCE_DIR) + "/frontend/src/lists/flagTable.ts");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The keys of FLAG_INFO: its entries start at the table's own indentation
// (Prettier's), `    "name": {` or `    name: {`.
std::set<std::string> page_flag_names(const std::string& text) {
    std::smatch table;
    if (!std::regex_search(
            text, table,
            std::regex(R"(export const FLAG_INFO[\s\S]*?\n\s*\} satisfies Record<string, FlagInfo>)")))
        return {};
    const std::string body = table[0];
    static const std::regex key(R"re(\n    "?([\w-]+)"?: \{)re");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), key); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    return names;
}

TEST(PageFlags, TheFlagNamesOfBothSidesAgree) {
    const std::string text = flag_table_text();
    ASSERT_FALSE(text.empty()) << "frontend/src/lists/flagTable.ts not found";
    std::set<std::string> expected;
    for (std::string_view name : threat_flag_names()) expected.emplace(name);
    expected.emplace("telemetry");  // a badge the page keeps for a flag the native side never raises
    EXPECT_THAT(page_flag_names(text), testing::ContainerEq(expected));
}

}  // namespace
}  // namespace skd
