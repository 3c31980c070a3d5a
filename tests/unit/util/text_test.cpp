/*
 * Checks the text helpers: Unicode lower-casing, trimming and UTF-8 repair, Base64, and time
 * patterns. The cases are mostly written as raw bytes, so the results do not depend on the
 * encoding of the source.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "util/base64.h"
#include "util/time_text.h"
#include "util/unicode.h"

namespace skd {
namespace {

TEST(Unicode, FullLowerCasing) {
    // Lower-casing can change the length, as U+0130 grows from two bytes to three, and can depend
    // on position: the same capital sigma becomes CF 83 at the start of the word and CF 82 at its
    // end.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"CHROME.EXE", "chrome.exe"},
        {"SvcHost.exe", "svchost.exe"},
        {"@AZ[`az{ 0\t", "@az[`az{ 0\t"},                          // ASCII neighbours of the letters
        {"\xC4\xB0", "i\xCC\x87"},                                 // U+0130 -> i + combining dot above
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // ΣΑΣ -> σας (final sigma)
        {"ab\xFF"
         "C",
         "ab\xEF\xBF\xBD"
         "c"},  // invalid byte -> U+FFFD
    };
    for (const auto& c : cases) EXPECT_EQ(to_lower_full(c.in), c.out) << c.in;
}

TEST(Unicode, LowerCasedViewAgreesWithFullLowerCasing) {
    const std::string long_ascii = "Example " + std::string(70, 'X');
    const std::string texts[] = {
        "",
        "chrome.exe",
        "Google LLC",
        "\xE2\x80\x94",
        "A\xE2\x80\x94",
        "ABCDEFGH",
        "Cloudflare, Inc.",
        "Telef\xC3\xB3nica Espa\xC3\xB1"
        "a",
        "Zz@[`{",
        "\xCE\xA3\xCE\x91\xCE\xA3",
        "ab\xFF"
        "C",
        std::string(64, 'Q'),
        long_ascii,
    };
    // LowerCased must give the same bytes as to_lower_full for every text, whether empty, ASCII,
    // mixed or invalid, and up to 78 bytes long. The temporary lives until the comparison is done,
    // so its view is still valid there.
    for (const auto& text : texts) EXPECT_EQ(LowerCased(text).view(), to_lower_full(text)) << text;
}

TEST(Unicode, WhiteSpaceTrimAndRepair) {
    EXPECT_EQ(trim_white_space(" \t\n key \xE2\x80\x83"), "key");   // U+2003 em space
    EXPECT_EQ(trim_white_space("\xC2\xA0 \xE3\x80\x80"), "");       // NBSP, ideographic space
    EXPECT_EQ(trim_white_space("a\xE2\x80\x8B"), "a\xE2\x80\x8B");  // U+200B is not White_Space
    EXPECT_EQ(repair_utf8("a\xC3"), "a\xEF\xBF\xBD");
    EXPECT_EQ(repair_utf8("\xE2\x80\x94"), "\xE2\x80\x94");
    // These bytes would encode U+D800. Surrogates are not allowed in UTF-8, even though the bit
    // pattern is well formed.
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
}

TEST(Base64, RoundTripAndStrictness) {
    // Lengths 0 to 6 cover every remainder by 3, and so no, two or one padding signs. The last
    // string needs its explicit length because it starts with a NUL.
    for (std::string s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar",
                                                  std::string("\0\xff\x10", 3)}) {
        auto decoded = base64_decode(base64_encode(s));
        ASSERT_TRUE(decoded) << s;
        EXPECT_EQ(*decoded, s);
    }
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
    // Refused in turn: a group of fewer than four characters, a space inside, and padding before
    // the end.
    EXPECT_FALSE(base64_decode("Zm9"));
    EXPECT_FALSE(base64_decode("Zm9v YmFy"));
    EXPECT_FALSE(base64_decode("Zm=v"));
}

TEST(TimeText, LocalPatterns) {
    // The patterns use local time, so the zone is fixed first; tzset makes the C library take it
    // over.
    setenv("TZ", "UTC", 1);
    tzset();
    auto when =
        WallClock::from_time_t(1700000000) + std::chrono::milliseconds(250);  // 2023-11-14 22:13:20 UTC
    EXPECT_EQ(time_of_day_text(when), "22:13:20");
    EXPECT_EQ(file_stamp_text(when), "20231114-221320");
    // The text forms drop the 250 ms, while the millisecond count keeps them: 1700000000 * 1000 +
    // 250.
    EXPECT_EQ(unix_millis(when), 1700000000250LL);
}

}  // namespace
}  // namespace skd
