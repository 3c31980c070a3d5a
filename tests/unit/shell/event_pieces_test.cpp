#include "shell/event_pieces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skd {
namespace {

// Whether `text` is whole UTF-8 characters: each lead byte followed by as many
// continuation bytes as it announces, none left over at either end.
bool whole_characters(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80    ? 1
                                   : lead >= 0xF0 ? 4
                                   : lead >= 0xE0 ? 3
                                   : lead >= 0xC0 ? 2
                                                  : 0;
        if (length == 0 || at + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return false;
        at += length;
    }
    return true;
}

// Every piece a payload is cut into, as the queue cuts it.
std::vector<std::string> pieces_of(const std::string& payload, std::size_t limit) {
    std::vector<std::string> pieces;
    for (std::size_t start = 0; start < payload.size();) {
        const std::size_t end = piece_end(payload, start, limit);
        pieces.push_back(payload.substr(start, end - start));
        start = end;
    }
    return pieces;
}

// Pieces are whole UTF-8 text, no longer than the limit when a character fits,
// and join to the payload again.
TEST(EventPieces, PiecesAreWholeTextAndJoinToThePayload) {
    const std::string two = "\xC3\xA9";           // é
    const std::string three = "\xE2\x80\x94";     // em dash
    const std::string four = "\xF0\x9F\x87\xA9";  // regional indicator D
    struct Case {
        const char* name;
        std::string payload;
        std::size_t limit;
    };
    const std::vector<Case> cases = {
        {"ascii", std::string(10, 'a'), 4},
        {"exact multiple", std::string(12, 'a'), 4},
        {"two-byte across a cut", "aaa" + two + "bbb", 4},
        {"three-byte across a cut", "aa" + three + three + "b", 4},
        {"four-byte across a cut", "a" + four + four, 4},
        {"limit shorter than a character", four + three + two + "a", 1},
        {"one piece", "a" + two, 100},
    };
    for (const Case& c : cases) {
        const auto pieces = pieces_of(c.payload, c.limit);
        std::string joined;
        for (const std::string& piece : pieces) {
            EXPECT_TRUE(whole_characters(piece)) << c.name << ": " << piece;
            EXPECT_FALSE(piece.empty()) << c.name;
            if (c.limit >= 4) {
                EXPECT_LE(piece.size(), c.limit) << c.name;
            }
            joined += piece;
        }
        EXPECT_EQ(joined, c.payload) << c.name;
    }
    EXPECT_EQ(pieces_of(std::string(12, 'a'), 4).size(), 3u);
    EXPECT_EQ(pieces_of("aaa" + two + "bbb", 4), (std::vector<std::string>{"aaa", two + "bb", "b"}));
}

}  // namespace
}  // namespace skd
