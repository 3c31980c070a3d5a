// The page's contract module holds every command (queue, argument keys and
// kinds, answer kind) and every event name; the native command rows and
// publishers must hold exactly the same, so a command added, renamed, changed or
// moved to the other queue on one side only fails here instead of silently in
// the window. The score bands are checked the same way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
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

std::string without_white_space(std::string text) {
    std::erase_if(text, [](unsigned char c) { return std::isspace(c); });
    return text;
}

// One command as one line: "name queue (key:kind,key:kind) -> answer".
std::string command_line(std::string_view name, std::string_view queue, std::string_view params,
                         std::string_view answer) {
    return std::string(name) + " " + std::string(queue) + " (" + std::string(params) + ") -> " +
           std::string(answer);
}

// The page's COMMANDS entries, each written
//   name: { queue: "…", args: { key: "kind", … }, answer: kind<Type>() },
std::vector<std::string> page_commands(const std::string& text) {
    std::smatch table;
    if (!std::regex_search(text, table, std::regex(R"(export const COMMANDS = \{([\s\S]*?)\} as const)")))
        return {};
    const std::string body = without_white_space(table[1]);
    static const std::regex entry(
        R"re((\w+):\{queue:"(\w+)",args:\{([^{}]*)\},answer:(\w+)(?:<[^()]*>)?\(\)\},?)re");
    static const std::regex param(R"re((\w+):"(\w+)",?)re");
    std::vector<std::string> commands;
    std::size_t consumed = 0;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), entry); it != std::sregex_iterator();
         ++it) {
        if (static_cast<std::size_t>(it->position()) != consumed) break;  // an entry not in the expected form
        consumed += static_cast<std::size_t>(it->length());
        const std::string args = (*it)[3];
        std::string params;
        for (auto p = std::sregex_iterator(args.begin(), args.end(), param); p != std::sregex_iterator(); ++p)
            params += (params.empty() ? "" : ",") + (*p)[1].str() + ":" + (*p)[2].str();
        commands.push_back(command_line((*it)[1].str(), (*it)[2].str(), params, (*it)[4].str()));
    }
    if (consumed != body.size()) commands.push_back("unreadable: " + body.substr(consumed, 80));
    return commands;
}

std::vector<std::string> native_commands() {
    std::vector<std::string> commands;
    for (const CommandSpec& command : command_specs()) {
        std::string params;
        for (const CommandParamSpec& p : command.params)
            params += (params.empty() ? "" : ",") + std::string(p.key) + ":" + std::string(p.kind);
        commands.push_back(command_line(command.name,
                                        command.queue == CommandQueue::waiting ? "waiting" : "window", params,
                                        command.answer));
    }
    return commands;
}

TEST(PageContract, CommandsMatchTheNativeRows) {
    std::string text = contract_text();
    ASSERT_FALSE(text.empty()) << "frontend/src/contract.ts not found";
    EXPECT_THAT(page_commands(text), testing::ElementsAreArray(native_commands()));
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
