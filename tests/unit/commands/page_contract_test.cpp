// The page's contract module lists the command and event names it uses; the
// native command table and publishers must hold exactly the same names, so a
// rename on either side fails here instead of silently in the window. The
// score bands are checked the same way.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/threat.h"
#include "app/publishers.h"
#include "commands/dispatch.h"

namespace skd {
namespace {

std::string contract_text() {
    std::ifstream file(std::string(SKD_SOURCE_DIR) + "/frontend/src/contract.ts");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The quoted texts of `export const <name> = [ ... ]`, in order.
std::vector<std::string> page_list(const std::string& text, const std::string& name) {
    std::smatch list;
    if (!std::regex_search(text, list, std::regex("export const " + name + R"(\s*=\s*\[([^\]]*)\])")))
        return {};
    std::vector<std::string> names;
    std::string body = list[1];
    static const std::regex quoted(R"re("([^"]*)")re");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), quoted); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1]);
    return names;
}

template <typename List>
std::vector<std::string> texts(const List& list) {
    return {list.begin(), list.end()};
}

TEST(PageContract, CommandNamesMatchTheNativeTable) {
    std::string text = contract_text();
    ASSERT_FALSE(text.empty()) << "frontend/src/contract.ts not found";
    EXPECT_EQ(page_list(text, "COMMAND_NAMES"), texts(command_names()));
}

TEST(PageContract, EventNamesMatchThePublishers) {
    std::string text = contract_text();
    ASSERT_FALSE(text.empty()) << "frontend/src/contract.ts not found";
    EXPECT_EQ(page_list(text, "EVENT_NAMES"), texts(kEventNames));
}

// The number of `export const <name> = <number>;`, or -1.
int page_number(const std::string& text, const std::string& name) {
    std::smatch number;
    if (!std::regex_search(text, number, std::regex("export const " + name + R"(\s*=\s*(\d+);)"))) return -1;
    return std::stoi(number[1]);
}

TEST(PageContract, ScoreBandsMatchTheNativeOnes) {
    std::string text = contract_text();
    EXPECT_EQ(page_number(text, "SUSPICIOUS_SCORE"), kSuspiciousScore);
    EXPECT_EQ(page_number(text, "CRITICAL_SCORE"), kCriticalScore);
}

}  // namespace
}  // namespace skd
