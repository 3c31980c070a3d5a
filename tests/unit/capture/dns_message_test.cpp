/*
 * Feeds hand-assembled messages to the DNS parser and checks which it accepts and what it reads
 * from them. A table of named messages, each run as its own test, covers acceptance alone; two
 * separate tests look at the names, types, TTLs and data of accepted messages. Many rows are put
 * together from the same header and question, and their compression pointers are fixed offsets
 * into that layout, so a change to the shared pieces means working out the offsets again.
 */
#include "capture/dns_message.h"

#include <gtest/gtest.h>

#include "case_name.h"
#include "wire_builder.h"

namespace skd {
namespace {

using namespace skd::test;

// The numbers after the flags are the record counts of the four sections. A row has to pair this
// with one question and no answers, unless a wrong count is what it tests.
const Bytes kHeaderQuery = dns_header(0x0100, 1, 0, 0, 0);
const Bytes kHeaderOneAnswer = dns_header(0x8180, 1, 1, 0, 0);
// Takes 17 bytes, 13 for the name and 4 for type and class, so the first answer after it starts at
// offset 29.
const Bytes kQuestion = question(dns_name("example.com"), 1);  // at offset 12
const Bytes kA = {93, 184, 216, 34};

struct MessageCase {
    // Also becomes the test's name, with each character other than a letter or digit turned into
    // an underscore.
    std::string name;
    Bytes message;
    bool accepted;
};

// GoogleTest finds this by its name and argument type and prints the row's name in a failure;
// without it, the raw bytes of the struct would be shown.
void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.name; }

std::vector<MessageCase> message_cases() {
    // Five labels of 63 letters, each with its length byte, and the root make 5 * 64 + 1 = 321
    // octets, well over the limit of 255 though each label by itself is legal.
    Bytes long_name;
    for (int i = 0; i < 5; ++i)
        long_name.insert(long_name.end(), 1, 63), long_name.resize(long_name.size() + 63, 'a');
    long_name.push_back(0);
    Bytes name_255;  // three 63-byte labels, one of 61 and the root: 255 octets
    // With its length byte each of these labels takes 64 octets, so three take 192; the label of
    // 61 adds 62 and the root 1. One more letter would put the name over the limit.
    for (int i = 0; i < 3; ++i) name_255.push_back(63), name_255.resize(name_255.size() + 63, 'b');
    name_255.push_back(61), name_255.resize(name_255.size() + 61, 'b'), name_255.push_back(0);

    // The loop rows rest on fixed offsets. An answer's name starts at 29; when it is a two-byte
    // pointer, ten bytes of type, class, TTL and length follow, so the data starts at 41 and
    // pointer(41) there points to itself. In the row with the CNAME name beyond its length, the
    // ten extra bytes would let the label be read within the message, so it is the record's own
    // length that must stop it.
    return {
        {"plain query", concat({kHeaderQuery, kQuestion}), true},
        {"header only", dns_header(0x0100, 0, 0, 0, 0), true},
        {"11 bytes", Bytes(11, 0), false},
        {"reserved flag bit", concat({dns_header(0x0140, 1, 0, 0, 0), kQuestion}), false},
        {"question count beyond the message", concat({dns_header(0x0100, 2, 0, 0, 0), kQuestion}), false},
        {"answer count beyond the message", concat({dns_header(0x8180, 1, 1, 0, 0), kQuestion}), false},
        {"question class 255", concat({kHeaderQuery, question(dns_name("example.com"), 1, 255)}), true},
        {"question class with the unicast bit",
         concat({kHeaderQuery, question(dns_name("example.com"), 1, 0x8001)}), true},
        {"question class 5", concat({kHeaderQuery, question(dns_name("example.com"), 1, 5)}), false},
        {"A answer", concat({kHeaderOneAnswer, kQuestion, record(pointer(12), 1, kA)}), true},
        {"A answer of 5 bytes", concat({kHeaderOneAnswer, kQuestion, record(pointer(12), 1, Bytes(5, 1))}),
         false},
        {"AAAA answer of 4 bytes", concat({kHeaderOneAnswer, kQuestion, record(pointer(12), 28, kA)}), false},
        {"answer class 255", concat({kHeaderOneAnswer, kQuestion, record(pointer(12), 1, kA, 1, 255)}),
         false},
        {"answer class with the cache-flush bit",
         concat({kHeaderOneAnswer, kQuestion, record(pointer(12), 1, kA, 1, 0x8001)}), true},
        {"type 46 answer", concat({kHeaderOneAnswer, kQuestion, record(pointer(12), 46, Bytes(20, 0))}),
         false},
        {"type 47 answer", concat({kHeaderOneAnswer, kQuestion, record(pointer(12), 47, Bytes(6, 0))}), true},
        {"type 3 answer", concat({kHeaderOneAnswer, kQuestion, record(pointer(12), 3, dns_name("a.b"))}),
         false},
        {"record data beyond the message",
         concat({kHeaderOneAnswer, kQuestion, Bytes{0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 1, 0, 4, 1, 2}}), false},
        {"one OPT with a payload size as class",
         concat({dns_header(0x0100, 1, 0, 0, 1), kQuestion, record({0}, 41, {}, 0, 1232)}), true},
        {"two OPT records",
         concat({dns_header(0x0100, 1, 0, 0, 2), kQuestion, record({0}, 41, {}, 0, 1232),
                 record({0}, 41, {}, 0, 1232)}),
         false},
        {"non-ASCII label", concat({kHeaderQuery, question(Bytes{3, 'a', 0xC3, 0xA9, 0}, 1)}), false},
        {"label runs past the end", concat({kHeaderQuery, Bytes{20, 'a', 'b'}}), false},
        {"label type 0x40", concat({kHeaderQuery, question(Bytes{0x41, 'a', 0}, 1)}), false},
        {"pointer to itself", concat({kHeaderQuery, question(pointer(12), 1)}), false},
        {"pointer forward", concat({kHeaderOneAnswer, question(pointer(40), 1), kQuestion}), false},
        {"pointer past the end", concat({kHeaderQuery, question(pointer(0x3FFF), 1)}), false},
        {"pointer cut in half", concat({kHeaderQuery, Bytes{0xC0}}), false},
        {"two pointers in a loop",
         // the answer name at 29 points on to 31, which points back to 29
         concat({kHeaderOneAnswer, kQuestion, record(concat({pointer(31), pointer(29)}), 1, kA)}), false},
        {"pointer chain backwards",
         concat({kHeaderOneAnswer, kQuestion, record(concat({Bytes{3, 'w', 'w', 'w'}, pointer(12)}), 1, kA)}),
         true},
        {"CNAME data with a loop", concat({kHeaderOneAnswer, kQuestion, record(pointer(12), 5, pointer(41))}),
         false},
        {"CNAME data name beyond its length",
         concat({kHeaderOneAnswer, kQuestion, record(pointer(12), 5, Bytes{7, 'e', 'x'}), Bytes(10, 'x')}),
         false},
        {"SOA with its twenty bytes",
         concat({kHeaderOneAnswer, kQuestion,
                 record(pointer(12), 6, concat({pointer(12), pointer(12), Bytes(20, 0)}))}),
         true},
        {"SOA one byte short",
         concat({kHeaderOneAnswer, kQuestion,
                 record(pointer(12), 6, concat({pointer(12), pointer(12), Bytes(19, 0)}))}),
         false},
        {"SRV with its target",
         concat({kHeaderOneAnswer, kQuestion, record(pointer(12), 33, concat({Bytes(6, 0), pointer(12)}))}),
         true},
        {"MX without its preference",
         concat({kHeaderOneAnswer, kQuestion, record(pointer(12), 15, Bytes{0})}), false},
        {"name over 255 octets", concat({kHeaderQuery, question(long_name, 1)}), false},
        {"name of exactly 255 octets", concat({kHeaderQuery, question(name_255, 1)}), true},
    };
}

class MessageTable : public testing::TestWithParam<MessageCase> {};

// Checks only whether a result comes back, so a row that is accepted but read wrongly would pass
// here; the tests below cover the values.
TEST_P(MessageTable, AcceptsOnlyWellFormedMessages) {
    EXPECT_EQ(parse_dns_message(GetParam().message).has_value(), GetParam().accepted);
}

// A row added to the table is run without further changes, but its name must still be unique after
// the underscores are put in, since GoogleTest refuses duplicate test names.
INSTANTIATE_TEST_SUITE_P(Messages, MessageTable, testing::ValuesIn(message_cases()), CaseName());

TEST(DnsMessage, ReadsNamesTypesAndTtls) {
    // The question name starts at 12 and its "www" label takes four bytes, so pointer(16) means
    // "example.com": the alias points there, and the address record is held under that name.
    Bytes message = concat({dns_header(0x8180, 1, 2, 0, 0), question(dns_name("www.example.com"), 28),
                            record(pointer(12), 5, pointer(16), 0x80000001u),
                            record(pointer(16), 28, Bytes(16, 0x20), 77)});
    auto parsed = parse_dns_message(message);
    ASSERT_TRUE(parsed);
    // Comes from the question, not from the name the alias leads to.
    EXPECT_EQ(parsed->first_name, "www.example.com");
    EXPECT_EQ(parsed->first_type, 28);
    ASSERT_EQ(parsed->answers.size(), 2u);
    EXPECT_EQ(parsed->answers[0].ttl, 0u);  // top bit set reads as 0
    EXPECT_EQ(parsed->answers[1].ttl, 77u);
    EXPECT_EQ(parsed->answers[1].data.size(), 16u);
}

TEST(DnsMessage, RootQuestionHasAnEmptyName) {
    auto parsed = parse_dns_message(concat({kHeaderQuery, question({0}, 2)}));
    ASSERT_TRUE(parsed);
    // An empty name is therefore a valid result for the root; failure shows only in the missing
    // value checked above.
    EXPECT_EQ(parsed->first_name, "");
}

}  // namespace
}  // namespace skd
