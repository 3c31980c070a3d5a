#include "shell/page_token.h"

#include <gtest/gtest.h>

namespace skd {
namespace {

TEST(PageToken, FreshRandomHexForEveryWindow) {
    auto first = new_page_token();
    auto second = new_page_token();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first.value().size(), 32u);
    EXPECT_EQ(first.value().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first.value(), second.value());
}

TEST(PageToken, OnlyTheExactTokenMatches) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(page_token_matches(token, token));
    for (const std::string& sent :
         {std::string(), token.substr(1), token + "0", std::string(token).replace(31, 1, "e")})
        EXPECT_FALSE(page_token_matches(sent, token)) << sent;
    EXPECT_FALSE(page_token_matches("", ""));  // a window without a token answers nobody
}

// The token enters the script only as a JSON string literal: nothing in it is
// read as script.
TEST(PageToken, ScriptCarriesTheTokenAsAStringLiteral) {
    const std::string script = page_token_script("ab\"cd\\\u2028");
    EXPECT_NE(script.find(R"(const token = "ab\"cd\\)"), std::string::npos) << script;
    EXPECT_NE(script.find(R"(["__skd_page"]: token)"), std::string::npos) << script;
}

}  // namespace
}  // namespace skd
