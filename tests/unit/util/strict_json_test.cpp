/*
 * Checks a JSON reader that refuses whatever is not exactly as expected, and the wording of its
 * errors. parse_document gives a tree or an error for the text as a whole. RecordView and the as_
 * functions then read that tree, and decode or decode_document turns their failures into a result
 * with an error text.
 */
#include "util/strict_json.h"

#include <gtest/gtest.h>

namespace skd::strict_json {
namespace {

TEST(StrictJson, WholeTextMustBeOneValueWithOnlyJsonWhiteSpaceAfter) {
    struct Case {
        std::string text;
        bool ok;
    };
    // JSON white space is only space, tab, carriage return and line feed, so a form feed after the
    // value fails, and so does a byte-order mark before it. Empty text fails because one value is
    // required.
    const Case cases[] = {
        {"{}", true},    {" \t\r\n{} \t\r\n", true}, {"{} x", false}, {"{}{}", false},
        {"{}\f", false}, {"\xEF\xBB\xBF{}", false},  // byte-order mark
        {"", false},     {"{\"a\":1,}", false},      {"[1,2", false},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_document(c.text).ok(), c.ok) << c.text;
}

TEST(StrictJson, NestingIsBounded) {
    // Builds depth opening brackets and as many closing ones: 3 gives [[[]]].
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse_document(nested(kMaxDepth)).ok());
    auto deep = parse_document(nested(kMaxDepth + 1));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error(), "recursion limit exceeded");
    // Far beyond the bound the parser must still return an error; recursion without a limit could
    // use up the stack on such text.
    EXPECT_FALSE(parse_document(nested(100'000)).ok());
}

TEST(StrictJson, RecordFieldsAreFoundOnceOrFail) {
    // Parsing accepts the repeated "a". The duplicate is reported only when that field is looked
    // up, so the other fields stay readable.
    auto root = parse_document(R"({"a":1,"b":null,"a":2,"c":"x"})");
    ASSERT_TRUE(root.ok());
    auto field = [&](const char* key) {
        // optional() returns a null pointer only for an absent key. "b" is present with the value
        // null, so it gives a pointer and the answer is true.
        return decode([&] { return RecordView(root.value(), "Thing").optional(key) != nullptr; });
    };
    EXPECT_EQ(field("a").error(), "duplicate field `a`");
    EXPECT_TRUE(field("b").value());
    EXPECT_FALSE(field("z").value());
    auto missing = decode([&] { return &RecordView(root.value(), "Thing").required("z"); });
    EXPECT_EQ(missing.error(), "missing field `z`");
    // A default Node is null, so the lookup fails on the type of the record before any key
    // matters.
    auto not_object = decode([] { return RecordView(Node{}, "Thing").optional("a"); });
    EXPECT_EQ(not_object.error(), "invalid type: null, expected struct Thing");
}

TEST(StrictJson, ScalarsAreReadStrictly) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: reads as u32 4294967295 or 7
    };
    // 4294967295 is 2^32 - 1, the largest u32, and the next integer must fail rather than wrap to
    // 0. The number 7.0 is refused although its value is whole, because its written form is
    // floating point.
    const Case cases[] = {
        {"4294967295", nullptr},
        {"7", nullptr},
        {"4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"-1", "invalid value: integer `-1`, expected u32"},
        {"7.0", "invalid type: floating point `7.0`, expected u32"},
        {"\"7\"", "invalid type: string \"7\", expected u32"},
        {"true", "invalid type: boolean `true`, expected u32"},
    };
    for (const Case& c : cases) {
        auto value = decode_document(c.text, [](const Node& n) { return as_u32(n); });
        if (c.error) {
            EXPECT_EQ(value.error(), c.error) << c.text;
        } else {
            EXPECT_TRUE(value.ok()) << c.text;
        }
    }
    // The first half of the message comes from the node that was found, the second half from the
    // reader that was asked.
    EXPECT_EQ(decode_document("1", [](const Node& n) { return as_bool(n); }).error(),
              "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(decode_document("null", [](const Node& n) { return as_string(n); }).error(),
              "invalid type: null, expected a string");
    EXPECT_EQ(decode_document("{}", [](const Node& n) { return as_array(n).size(); }).error(),
              "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace skd::strict_json
