#include "util/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace skd {

std::string repair_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    int32_t length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes.data() + start, static_cast<std::size_t>(i - start));
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    int32_t length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

namespace {

constexpr std::string_view kEmDashText = "\xE2\x80\x94";  // U+2014, which has no lower case

bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

namespace {

constexpr std::uint64_t kEachByte = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// Lower-cases the eight ASCII bytes of `word` at once: a byte is a capital when
// adding 0x80 - 'A' sets its high bit and adding 0x80 - 'Z' - 1 does not; no sum
// carries into the next byte while every byte is below 0x80. Its capitals are
// returned as 0x20 bits.
std::uint64_t ascii_capitals(std::uint64_t word) {
    const std::uint64_t at_least_a = word + (0x80 - 'A') * kEachByte;
    const std::uint64_t beyond_z = word + (0x80 - 'Z' - 1) * kEachByte;
    return (at_least_a & ~beyond_z & kHighBits) >> 2;
}

}  // namespace

LowerCased::LowerCased(std::string_view utf8) : m_view(utf8) {
    const std::size_t size = utf8.size();
    if (size <= kInline) {
        // Eight bytes at a time, lowered into the buffer, kept only when a capital
        // was met. Lowering is idempotent, so the last word may overlap the one
        // before it; texts under eight bytes go byte by byte.
        std::uint64_t capitals = 0;
        std::uint64_t high = 0;
        auto lower_word = [&](std::size_t at) {
            std::uint64_t word;
            std::memcpy(&word, utf8.data() + at, 8);
            high |= word & kHighBits;
            const std::uint64_t found = ascii_capitals(word);
            capitals |= found;
            word |= found;
            std::memcpy(m_inline + at, &word, 8);
        };
        if (size >= 8) {
            for (std::size_t at = 0; at + 8 < size; at += 8) lower_word(at);
            lower_word(size - 8);
        } else {
            for (std::size_t i = 0; i < size; ++i) {
                const char c = utf8[i];
                high |= static_cast<unsigned char>(c) & 0x80u;
                const bool upper = c >= 'A' && c <= 'Z';
                capitals |= upper;
                m_inline[i] = upper ? static_cast<char>(c - 'A' + 'a') : c;
            }
        }
        if (high == 0) {
            if (capitals != 0) m_view = std::string_view(m_inline, size);
            return;
        }
    }
    if (utf8 == kEmDashText) return;
    m_heap = to_lower_full(utf8);
    m_view = m_heap;
}

std::string to_lower_full(std::string_view utf8) {
    // Pure ASCII has only the A-Z mappings under full lower-casing; most names and
    // organisation texts are ASCII, and the threat rules lower-case three texts per
    // connection every cycle.
    if (utf8 == kEmDashText) return std::string(utf8);  // the placeholder of every empty field
    if (is_ascii(utf8)) {
        std::string out(utf8);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    std::string repaired = repair_utf8(utf8);
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(repaired);
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string_view trim_white_space(std::string_view utf8) {
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    int32_t length = static_cast<int32_t>(utf8.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, begin, previous, c);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
        end = previous;
    }
    return utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace skd
